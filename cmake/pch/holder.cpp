// The one source of the targets that own the shared precompiled headers.
int qor_pch_holder_main(int, char**);
int qor_pch_holder_main(int, char**) { return 0; }

#include "protocol/roles/capability.h"

// Everything is in the header; this unit keeps the component a library.
namespace qor::protocol::context::roles {}

# The fuzz targets and what each links; read by fuzz/CMakeLists.txt (libFuzzer
# builds) and tests/fuzz_replay (corpus replay in the regular test build).
set(QOR_FUZZ_TARGETS
  msgpack_reader json_reader did envelope sender_keys hpke mls_decode mls_group relay_protocol
  stored_value key_file event_log jsonschema qor_mls qor_mls_decrypt trust_records
  roles capability_tokens economy params governance_records outlets participation context_records context_params
  governance_actions did_records)
set(QOR_FUZZ_DEPS_msgpack_reader protocol_provenance protocol_codec record jcs jsonio msgpack)
set(QOR_FUZZ_DEPS_json_reader protocol_codec record jcs jsonio msgpack)
set(QOR_FUZZ_DEPS_did did)
set(QOR_FUZZ_DEPS_envelope protocol_envelope)
set(QOR_FUZZ_DEPS_sender_keys protocol_crypto record)
set(QOR_FUZZ_DEPS_hpke hpke protocol_crypto)
set(QOR_FUZZ_DEPS_mls_decode mls)
set(QOR_FUZZ_DEPS_mls_group mls)
set(QOR_FUZZ_DEPS_relay_protocol transport_protocol)
set(QOR_FUZZ_DEPS_stored_value platform protocol_codec record)
set(QOR_FUZZ_DEPS_key_file platform)
set(QOR_FUZZ_DEPS_event_log event_log)
set(QOR_FUZZ_DEPS_jsonschema jsonschema jsonio)
set(QOR_FUZZ_DEPS_qor_mls mls_group mls_credential mls)
set(QOR_FUZZ_DEPS_qor_mls_decrypt mls_group mls_credential mls clock)
set(QOR_FUZZ_DEPS_trust_records protocol_trust protocol_uri)
set(QOR_FUZZ_DEPS_roles protocol_roles)
set(QOR_FUZZ_DEPS_capability_tokens protocol_ucan clock)
set(QOR_FUZZ_DEPS_economy protocol_economy did)
set(QOR_FUZZ_DEPS_params protocol_params)
set(QOR_FUZZ_DEPS_governance_records protocol_governance runtime_context_governance)
set(QOR_FUZZ_DEPS_outlets protocol_outlets)
set(QOR_FUZZ_DEPS_participation protocol_participation)
set(QOR_FUZZ_DEPS_context_records protocol_context)
set(QOR_FUZZ_DEPS_context_params protocol_context_params protocol_invitation)
set(QOR_FUZZ_DEPS_governance_actions protocol_governance)
set(QOR_FUZZ_DEPS_did_records identity_service identity platform record)

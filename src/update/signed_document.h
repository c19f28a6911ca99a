// The envelope every signed document of the update service arrives in (the web-bundle manifest,
// the content pack, the plugin catalog, signed release metadata):
//   {"schemaVersion": 1, "payloadBase64": "<standard base64>", "signatureHex": "<128 hex>"}
// The signature is over the decoded payload bytes, against the release key of package_verify.
// Opening checks everything before the payload is handed on; the caller reads the payload as its
// own record and puts its own prefix before any message. Pure; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace pimbrel::signed_document {
// Documents are read capped at this many bytes before they are parsed.
inline constexpr std::size_t max_document_bytes = 2u << 20;

struct SignedEnvelope {
  std::uint32_t schema_version = 0;
  std::string payload_base64;
  std::string signature_hex;
};

// Strict JSON object with all three members (others ignored); the JSON reader's description.
Result<SignedEnvelope> parse_signed_envelope(std::string_view text);

// Parse, schema 1, base64 (trimmed, canonical padding, no stray bits), Ed25519 over the decoded
// bytes, and the payload must itself be JSON: the payload bytes, or the first failing step's message.
Result<std::string> open_signed_document(std::string_view text);
// open_signed_document, then the payload read as a strict JSON value.
Result<Json> open_signed_json(std::string_view text);

// The envelope around `payload` for a signature already made (tests and tools that sign).
std::string write_signed_envelope(std::string_view payload, std::string_view signature_hex);
}  // namespace pimbrel::signed_document

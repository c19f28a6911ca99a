#include "update/signed_document.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/text.h"
#include "update/package_verify.h"

namespace pimbrel::signed_document {
namespace {
Result<Json> read_payload(std::string_view payload) {
  auto value = json::parse_strict(payload);
  if (!value) return fail(fmt::format("解析签名载荷失败: {}", value.error()));
  return value;
}
}  // namespace

Result<SignedEnvelope> parse_signed_envelope(std::string_view text) {
  if (text.size() > max_document_bytes) return fail(fmt::format("document larger than {} bytes", max_document_bytes));
  auto doc = json::parse_object(text);
  if (!doc) return fail(doc.error());
  SignedEnvelope out;
  const Json* schema = json::member(*doc, "schemaVersion");
  if (!schema) return fail("missing member \"schemaVersion\"");
  if (!schema->is_number_unsigned() || schema->get<std::uint64_t>() > UINT32_MAX)
    return fail("member \"schemaVersion\" is not an unsigned 32-bit integer");
  out.schema_version = schema->get<std::uint32_t>();
  for (auto [key, slot] : {std::pair{"payloadBase64", &out.payload_base64}, std::pair{"signatureHex", &out.signature_hex}}) {
    const Json* member = json::member(*doc, key);
    if (!member) return fail(fmt::format("missing member \"{}\"", key));
    if (!member->is_string()) return fail(fmt::format("member \"{}\" is not a string", key));
    *slot = member->get<std::string>();
  }
  return out;
}

Result<std::string> open_signed_document(std::string_view text) {
  auto envelope = parse_signed_envelope(text);
  if (!envelope) return fail(fmt::format("解析签名信封失败: {}", envelope.error()));
  if (envelope->schema_version != 1) return fail(fmt::format("不支持的热更新协议版本: {}", envelope->schema_version));
  auto payload = base64::decode(text::trim(envelope->payload_base64));
  if (!payload) return fail("Base64 解码失败: 不是规范的标准 Base64 文本");
  if (auto signature = package_verify::verify_ed25519_signature(*payload, envelope->signature_hex); !signature)
    return fail(signature.error());
  if (auto value = read_payload(*payload); !value) return fail(value.error());
  return *payload;
}

Result<Json> open_signed_json(std::string_view text) {
  auto payload = open_signed_document(text);
  if (!payload) return fail(payload.error());
  return read_payload(*payload);
}

std::string write_signed_envelope(std::string_view payload, std::string_view signature_hex) {
  OrderedJson doc;
  doc["schemaVersion"] = 1;
  doc["payloadBase64"] = base64::encode(payload);
  doc["signatureHex"] = std::string(signature_hex);
  return json::compact(doc);
}
}  // namespace pimbrel::signed_document

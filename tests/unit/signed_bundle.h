// A signed interface bundle and the manifest that announces it, as the update service would
// publish them: the archive of `entries`, signed by `signer`.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "update/hot_update.h"
#include "update/package_verify.h"
#include "update_test_support.h"

namespace update_test {
inline std::pair<pimbrel::hot_update::WebBundleManifest, std::string> signed_bundle(const Signer& signer, const std::string& v,
                                                                                    const std::vector<TarEntry>& entries) {
  std::string archive = tar_gz(entries);
  pimbrel::hot_update::WebBundleManifest m;
  m.bundle_version = v;
  m.min_native_version = "0.6.0";
  m.tar_gz_url = "https://updates.example/" + v + ".tar.gz";
  m.sha256 = pimbrel::package_verify::sha256_hex(archive);
  m.size_bytes = archive.size();
  m.signature_hex = signer.sign_hex(archive);
  return {m, archive};
}
}  // namespace update_test

// What the hot-update store's tests and the plugin registry's tests stand on: a temporary
// profile's hot-update root, the throwaway signing key installed as the trusted one, the log quiet.
#pragma once
#include <memory>

#include "core/log.h"
#include "test_support.h"
#include "update/hot_update.h"
#include "update_test_support.h"

namespace pimbrel::hot_update {
class HotUpdateRootTest : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    signer.install();
    log::set_quiet(true);
  }
  void TearDown() override {
    log::set_quiet(false);
    TempDirTest::TearDown();
  }
  fs::path root() const { return dir() / "hot-update"; }
  std::unique_ptr<HotUpdateManager> start(bool store = false) const {
    return std::make_unique<HotUpdateManager>(root(), store);
  }
  update_test::Signer signer;
};
}  // namespace pimbrel::hot_update

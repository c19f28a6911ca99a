// The session's sealing key in a real Secret Service: a private session bus (no service files, so
// nothing starts by activation), first without a keyring, then with gnome-keyring's secrets
// component unlocked on it, then with its collection locked. The box made under each opens on a
// new start (a new protection object), and a locked keyring never prompts: it is passed over.
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/data_protection.h"
#include "platform/linux/secret_service_keys.h"
#include "test_support.h"

using namespace pimbrel;
using platform::SealedBoxProtection;
namespace fs = std::filesystem;

namespace {
fs::path home;
pid_t bus_pid = -1, keyring_pid = -1;

class PrivateBus : public testing::Environment {
public:
  void SetUp() override {
    home = fs::temp_directory_path() / ("pimbrel-secret-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "data");
    // No <servicedir>: a name nobody owns stays unowned.
    std::ofstream(home / "bus.conf") << "<busconfig><type>session</type><listen>unix:tmpdir=" << home.string()
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                                        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    std::string cmd = "dbus-daemon --config-file=" + (home / "bus.conf").string() + " --fork --print-address=1 --print-pid=1";
    FILE* bus = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(bus);
    char address[512] = {}, pid[32] = {};
    ASSERT_TRUE(std::fgets(address, sizeof address, bus));
    ASSERT_TRUE(std::fgets(pid, sizeof pid, bus));
    ::pclose(bus);
    std::string a(address);
    while (!a.empty() && a.back() == '\n') a.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    bus_pid = std::atoi(pid);
  }
  void TearDown() override {
    if (keyring_pid > 0) {
      ::kill(keyring_pid, SIGTERM);
      ::waitpid(keyring_pid, nullptr, 0);
    }
    if (bus_pid > 0) ::kill(bus_pid, SIGTERM);
    std::error_code ec;  // the bus may still be removing its socket
    fs::remove_all(home, ec);
  }
};
const auto* const bus_environment = testing::AddGlobalTestEnvironment(new PrivateBus);

// gnome-keyring's secrets component on the private bus, its login collection made and unlocked
// with a password read from stdin.
void start_keyring() {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  keyring_pid = ::fork();
  if (keyring_pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // The login collection's password; it is made and unlocked with it, and becomes the default.
  (void)!::write(in[1], "pimbrel-test", 12);
  ::close(in[1]);
}

std::string session_bytes() { return R"({"origin":"http://127.0.0.1:1","access_token":"TOKEN-A","refresh_token":"TOKEN-R","expires_at":1})"; }
}  // namespace

TEST(SecretService, KeyringAbsentThenUnlockedThenLocked) {
  platform::linux_desktop::SecretServiceKeys keys;
  fs::path key_file = home / "config" / "tovuna-pet" / "data-protection.key";

  // No keyring answers: the key file keeps the key.
  EXPECT_FALSE(keys.lookup("social-session"));
  std::string by_file;
  {
    SealedBoxProtection protection(&keys, key_file);
    auto sealed = protection.protect(session_bytes());
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ((*sealed)[4], '\x02');
    by_file = *sealed;
  }
  EXPECT_TRUE(fs::exists(key_file));

  start_keyring();
  ASSERT_TRUE(test_support::run_until([&] { return keys.lookup("social-session").has_value(); }, std::chrono::seconds(10)))
      << "gnome-keyring-daemon did not come up on the private bus";
  EXPECT_FALSE(*keys.lookup("social-session")) << "no key stored yet";

  std::string by_keyring;
  {
    SealedBoxProtection protection(&keys, key_file);
    auto sealed = protection.protect(session_bytes());
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ((*sealed)[4], '\x01');
    EXPECT_EQ(sealed->find("TOKEN"), std::string::npos);
    by_keyring = *sealed;
  }
  {
    SealedBoxProtection next_start(&keys, key_file);
    EXPECT_EQ(next_start.unprotect(by_keyring), session_bytes());
    EXPECT_EQ(next_start.unprotect(by_file), session_bytes()) << "a box made under the key file still opens";
  }
  auto stored = keys.lookup("social-session");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->size(), 32u);

  // Lock every collection: the key is then absent (no prompt), and a new box goes to the key file.
  // The library's shared service object may have been made while nobody owned the name, and then
  // lacks the keyring's collections: a fresh one reads them.
  secret_service_disconnect();
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
  ASSERT_TRUE(service);
  GList* collections = secret_service_get_collections(service);
  ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, nullptr), 1);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  auto locked = keys.lookup("social-session");
  ASSERT_TRUE(locked);
  EXPECT_FALSE(*locked);
  EXPECT_FALSE(keys.store("social-session", std::string(32, 'k')));
  SealedBoxProtection while_locked(&keys, key_file);
  EXPECT_FALSE(while_locked.unprotect(by_keyring)) << "signed out while the keyring is locked";
  auto sealed = while_locked.protect(session_bytes());
  ASSERT_TRUE(sealed);
  EXPECT_EQ((*sealed)[4], '\x02');
  EXPECT_EQ(while_locked.unprotect(*sealed), session_bytes());
}

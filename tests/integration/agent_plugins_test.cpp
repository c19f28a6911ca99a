// The generated agent plugins on disk: written once and replaced only when their bytes change,
// the packed archive as tar, gzip and Python read it, a profile that cannot be written, and the
// two modules run by Node against a loopback capture server (agent_plugins.test.mjs).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "agent/agent_plugins.h"
#include "commands/bodies_agent.h"
#include "core/accept_loop.h"
#include "settings/settings.h"
#include "socket_support.h"
#include "test_support.h"

using namespace pimbrel;
namespace fs = std::filesystem;
using test_support::quote;
using test_support::run;

namespace {
const char* const plugin_files[] = {"dsh-plugin/package.json", "dsh-plugin/cordis.patch.yml", "dsh-plugin/index.js",
                                    "dsh-plugin/dsh-pimbrel.tgz", "opencode-plugin/pimbrel.js"};

struct Stamp {
  ino_t inode;
  timespec mtime;
  bool operator==(const Stamp& o) const {
    return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

class AgentPlugins : public test_support::TempDirTest {
protected:
  std::string refresh(std::uint16_t port, const fs::path& profile) {
    settings::AppSettings s = settings::default_settings();
    s.mcp_port = port;
    s.language = "en-US";
    return commands::refresh_agent_hooks(s, profile, "/usr/bin/pimbrel");
  }
  std::map<std::string, Stamp> stamps() {
    std::map<std::string, Stamp> out;
    for (const char* f : plugin_files) {
      struct stat st{};
      EXPECT_EQ(::stat((dir() / f).c_str(), &st), 0) << f;
      out[f] = {st.st_ino, st.st_mtim};
    }
    return out;
  }
};

TEST_F(AgentPlugins, SecondCallRewritesNothingAndAPortChangeOnlyThePortFiles) {
  refresh(27520, dir());
  auto first = stamps();
  EXPECT_NE(test_support::read(dir() / "dsh-plugin/index.js").find("const DEFAULT_PORT = 27520;"), std::string::npos);
  EXPECT_EQ(test_support::read(dir() / "dsh-plugin/cordis.patch.yml").size(), 109u);
  EXPECT_EQ(refresh(27520, dir()), refresh(27520, dir()));
  EXPECT_EQ(stamps(), first);
  refresh(27600, dir());
  auto moved = stamps();
  for (const char* f : plugin_files) {
    bool port_file = std::string_view(f).ends_with(".js") || std::string_view(f).ends_with(".tgz");
    EXPECT_EQ(moved[f] == first[f], !port_file) << f;
  }
  EXPECT_NE(test_support::read(dir() / "opencode-plugin/pimbrel.js").find("const BAKED_PORT = 27600;"), std::string::npos);
  // No temporary sibling is left behind.
  for (const auto& e : fs::recursive_directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(AgentPlugins, ArchiveReadsBackAsTheFolder) {
  refresh(27520, dir());
  const fs::path tgz = dir() / "dsh-plugin/dsh-pimbrel.tgz";
  EXPECT_EQ(run("gzip -t " + quote(tgz.string()) + " && echo ok"), "ok\n");
  std::string listing = run("TZ=UTC tar -tzvf " + quote(tgz.string()));
  std::istringstream lines(listing);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("-rw-r--r-- 0/0 "));
    EXPECT_NE(line.find(" 2023-09-12 06:06 package/"), std::string::npos);
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"package/package.json", "package/cordis.patch.yml", "package/index.js"}));
  std::string script =
      "import sys, tarfile, gzip\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "assert raw[4:8] == bytes(4), raw[:10]\n"  // the gzip header carries no time
      "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
      "  for m in t.getmembers():\n"
      "    assert m.isfile() and m.mode == 0o644 and m.uid == 0 and m.gid == 0, m\n"
      "    assert m.uname == '' and m.gname == '' and m.mtime == 1694498816, m\n"
      "    data = t.extractfile(m).read()\n"
      "    assert data == open(sys.argv[2] + '/' + m.name[len('package/'):], 'rb').read(), m.name\n"
      "print('ok')\n";
  fs::path py = dir() / "tar_check.py";
  std::ofstream(py) << script;
  EXPECT_EQ(run("python3 " + quote(py.string()) + " " + quote(tgz.string()) + " " + quote((dir() / "dsh-plugin").string())),
            "ok\n");
  // Another build of the same entries gives the same bytes.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"package/package.json", agent::dsh_package_json()},
      {"package/cordis.patch.yml", agent::dsh_cordis_patch()},
      {"package/index.js", agent::dsh_plugin_module(27520)}};
  EXPECT_EQ(agent::packed_tgz(entries), test_support::read(tgz));
}

TEST_F(AgentPlugins, UnwritablePlacesLeaveTheDocumentWhole) {
  // The profile folder is a file: nothing can be written, the text is the same as ever.
  fs::path blocked = dir() / "blocked";
  std::ofstream(blocked) << "x";
  settings::AppSettings s = settings::default_settings();
  s.language = "en-US";
  EXPECT_EQ(refresh(27520, blocked), commands::agent_hooks_text(s, blocked, "/usr/bin/pimbrel"));
  // index.js cannot be replaced: the files before it are written, the archive is not.
  fs::path profile = dir() / "p";
  fs::create_directories(profile / "dsh-plugin/index.js");
  refresh(27520, profile);
  EXPECT_TRUE(fs::is_regular_file(profile / "dsh-plugin/package.json"));
  EXPECT_TRUE(fs::is_regular_file(profile / "dsh-plugin/cordis.patch.yml"));
  EXPECT_FALSE(fs::exists(profile / "dsh-plugin/dsh-pimbrel.tgz"));
  EXPECT_TRUE(fs::is_regular_file(profile / "opencode-plugin/pimbrel.js"));
}

TEST_F(AgentPlugins, NodeRunsBothModulesAgainstACaptureServer) {
  auto listener = accept_loop::bind_loopback(0);  // a free port for the capture server
  ASSERT_TRUE(listener);
  std::uint16_t port = listener->port;
  ::close(listener->fd);
  refresh(port, dir());
  std::string out = run("cd " + quote(PIMBREL_INTEGRATION_DIR) + " && CAPTURE_PORT=" + std::to_string(port) +
                        " DSH_PLUGIN=" + quote((dir() / "dsh-plugin/index.js").string()) +
                        " OPENCODE_PLUGIN=" + quote((dir() / "opencode-plugin/pimbrel.js").string()) +
                        " node --test agent_plugins.test.mjs 2>&1; echo \"rc=$?\"");
  EXPECT_TRUE(out.ends_with("rc=0\n")) << out;
  EXPECT_NE(out.find("# fail 0"), std::string::npos) << out;
}
}  // namespace

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform_os/appdata.h"
#include "platform_os/registry.h"

using namespace platform_os;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("regtest." + std::to_string(getpid()));
    std::filesystem::create_directories(root_);
    old_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
  std::string old_;
};

TEST_F(RegistryTest, RoundTripOfKeysAndValues) {
  EXPECT_FALSE(RegKey::open(RegHive::CurrentUser, "SOFTWARE\\Brisa\\Learner\\Settings"));
  auto key = RegKey::open(RegHive::CurrentUser, "SOFTWARE\\Brisa\\Learner\\Settings", true);
  ASSERT_TRUE(key);
  EXPECT_EQ("SOFTWARE\\Brisa\\Learner\\Settings", key->path());
  ASSERT_TRUE(key->setString("name", "\xe4\xb8\xad\xe6\x96\x87 text"));
  ASSERT_TRUE(key->setDword("count", 4000000000u));
  ASSERT_TRUE(key->setString("", "default"));

  // Another handle, other case and extra separators, sees the same key.
  auto again = RegKey::open(RegHive::CurrentUser, "\\software\\BRISA\\learner\\settings\\");
  ASSERT_TRUE(again);
  EXPECT_EQ("SOFTWARE\\Brisa\\Learner\\Settings", again->path());
  std::string s;
  uint32_t d = 0;
  EXPECT_TRUE(again->getString("NAME", s));
  EXPECT_EQ("\xe4\xb8\xad\xe6\x96\x87 text", s);
  EXPECT_TRUE(again->getDword("count", d));
  EXPECT_EQ(4000000000u, d);
  EXPECT_FALSE(again->getString("count", s)) << "type is checked";
  EXPECT_FALSE(again->getDword("missing", d));
  EXPECT_TRUE(again->getString("", s));
  EXPECT_EQ("default", s);
  EXPECT_EQ(3u, again->valueNames().size());

  // Overwriting keeps one value of that name, whatever its case.
  ASSERT_TRUE(again->setDword("COUNT", 5));
  EXPECT_TRUE(key->getDword("count", d));
  EXPECT_EQ(5u, d);
  EXPECT_EQ(3u, key->valueNames().size());
  EXPECT_TRUE(key->deleteValue("Count"));
  EXPECT_FALSE(key->deleteValue("count"));

  // Hives are separate files.
  EXPECT_FALSE(regKeyExists(RegHive::LocalMachine, "SOFTWARE\\Brisa"));
  EXPECT_TRUE(std::filesystem::exists(registryHiveFile(RegHive::CurrentUser)));
  EXPECT_EQ(root_.string() + "/registry/HKEY_CURRENT_USER.json", registryHiveFile(RegHive::CurrentUser));

  auto parent = RegKey::open(RegHive::CurrentUser, "SOFTWARE\\Brisa\\Learner");
  ASSERT_TRUE(parent);
  EXPECT_EQ(std::vector<std::string>{"Settings"}, parent->subKeys());
  EXPECT_FALSE(regDeleteKey(RegHive::CurrentUser, "SOFTWARE\\Brisa")) << "has sub-keys";
  EXPECT_FALSE(regDeleteKey(RegHive::CurrentUser, "")) << "root";
  EXPECT_TRUE(regDeleteKey(RegHive::CurrentUser, "software\\brisa", true));
  EXPECT_FALSE(key->exists());
  EXPECT_FALSE(key->setString("name", "x")) << "a deleted key takes no values";
  EXPECT_TRUE(regKeyExists(RegHive::CurrentUser, "SOFTWARE"));
}

TEST_F(RegistryTest, DamagedHiveIsSetAsideNotFatal) {
  std::filesystem::create_directories(root_ / "registry");
  std::ofstream(root_ / "registry" / "HKEY_LOCAL_MACHINE.json") << "{not json";
  EXPECT_FALSE(regKeyExists(RegHive::LocalMachine, "A"));
  auto key = RegKey::open(RegHive::LocalMachine, "A", true);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->setDword("v", 1));
  EXPECT_TRUE(std::filesystem::exists(root_ / "registry" / "HKEY_LOCAL_MACHINE.json.bad"));
}

TEST_F(RegistryTest, ConcurrentProcessesLoseNoWrites) {
  ASSERT_TRUE(RegKey::open(RegHive::CurrentUser, "Shared", true));
  constexpr int kProcs = 4, kWrites = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto key = RegKey::open(RegHive::CurrentUser, "Shared");
      bool ok = key.has_value();
      for (int i = 0; ok && i < kWrites; ++i)
        ok = key->setDword("p" + std::to_string(p) + "_" + std::to_string(i), static_cast<uint32_t>(i));
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(k, waitpid(k, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto key = RegKey::open(RegHive::CurrentUser, "Shared");
  ASSERT_TRUE(key);
  EXPECT_EQ(static_cast<size_t>(kProcs * kWrites), key->valueNames().size());
  uint32_t v = 0;
  EXPECT_TRUE(key->getDword("p3_24", v));
  EXPECT_EQ(24u, v);
}

}  // namespace

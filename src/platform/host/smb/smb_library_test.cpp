#include "platform/host/smb/smb_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/host/host_machine.h"
#include "platform/host/smb/smb_network.h"

namespace kx::platform::host::smb {
namespace {

using dos::Error;

TEST(SmbLibrary, OpensTheInstalledLibraryOrSaysWhyNot) {
  std::string why;
  EXPECT_NE(open_smb_library(kSmbLibrary, &why), nullptr) << why;

  EXPECT_EQ(open_smb_library("libkx-no-such-smbclient.so.0", &why), nullptr);
  EXPECT_NE(why.find("libkx-no-such-smbclient.so.0"), std::string::npos) << why;
  // A library that loads but lacks the functions gives no half-filled table.
  EXPECT_EQ(open_smb_library("libc.so.6", &why), nullptr);
  EXPECT_NE(why.find("smbc_new_context"), std::string::npos) << why;
}

// Without the library every way to a share answers "no network support"
// (01h), which the assign list and the start-up option put into words.
TEST(SmbLibrary, MissingLibraryIsNoNetworkSupport) {
  HostMachine m;
  auto net = std::make_unique<SmbNetwork>(nullptr, "");
  SmbNetwork& n = *net;
  n.set_library("libkx-no-such-smbclient.so.0");
  m.set_network(std::move(net));
  EXPECT_EQ(n.connect_drive("\\\\127.0.0.1\\data", "pw").status.error, Error::invalid_function);
  EXPECT_EQ(n.connect_printer("\\\\127.0.0.1\\lp", "pw").status.error, Error::invalid_function);
  EXPECT_EQ(m.redirect(kDiskDevice, "N:", std::string("\\\\127.0.0.1\\data\0pw", 20), 0), Error::invalid_function);
  EXPECT_EQ(m.drive(13), nullptr);

  std::vector<fs::DriveMapping> drives{{'N', "", false, nullptr, "\\\\127.0.0.1\\data", nullptr, 0}};
  const std::string err = connect_configured(m, n, drives, nullptr);
  EXPECT_NE(err.find("no network support"), std::string::npos) << err;
}

// Linked, libsmbclient would be loaded (with some hundred libraries it
// needs) at every start of kx; it is opened only when a share is used.
TEST(SmbLibrary, KxDoesNotLinkIt) {
  const std::string cmd = std::string("ldd ") + KX_BINARY_DIR + "/kx 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("libc.so"), std::string::npos) << out;
  EXPECT_EQ(out.find("libsmbclient"), std::string::npos) << out;
}

}  // namespace
}  // namespace kx::platform::host::smb

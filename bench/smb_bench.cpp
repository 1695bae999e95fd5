// Network drive figures: copy_file from a host drive onto an SMB share of a
// real smbd on loopback (started here, as the tests start it; needs root),
// against smbclient run from this program on the same share:
//   1. a 10 MB file, against `smbclient -c put`;
//   2. 200 small files (2 KiB each), against `smbclient -c mput`: by
//      copy_file alone, and as the marked-file copy does it, with the free
//      space of the share shown before and after each file.
// Every copy runs in the machine's batch, as the copy screens run theirs,
// and its end (the last time stamps set) is part of the figure.
// Each figure is the median of [runs] (5). Ratios above 1 mean copy_file is
// faster; the target is at least 0.8.
//
//   smb_bench [runs]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/kx.h"
#include "fileops/fileops.h"
#include "platform/host/fs/host_drive.h"
#include "platform/host/smb/smb_drive.h"
#include "platform/sim/sim_machine.h"
#include "settings/settings_block.h"
#include "testing/smbd_server.h"
#include "testing/tmux_driver.h"

#include "bench_util.h"

namespace {

namespace fs = std::filesystem;
using kx::bench::Clock;
using kx::bench::median;
using kx::bench::ms_since;
using kx::platform::host::fs::HostDrive;
using kx::platform::host::fs::HostSession;
namespace smb = kx::platform::host::smb;

constexpr std::size_t kBigBytes = 10'000'000;
constexpr int kSmallFiles = 200;
constexpr std::size_t kSmallBytes = 2048;

void write_file(const fs::path& p, std::size_t bytes, unsigned seed) {
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 131 + seed) ^ (i >> 9));
  std::ofstream(p, std::ios::binary) << data;
}

void clear(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  kx::bench::note_build();
  const int runs = kx::bench::runs_arg(argc, argv, 5);
  kx::testutil::SmbdServer server;
  if (!server.ok()) {
    std::printf("no smbd: %s\n", server.reason().c_str());
    return 1;
  }
  const fs::path src = kx::bench::make_temp_dir("kxsmb_bench");
  if (src.empty()) return 1;
  fs::create_directories(src / "SMALL");
  write_file(src / "BIG.DAT", kBigBytes, 1);
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    write_file(src / "SMALL" / name, kSmallBytes, static_cast<unsigned>(i));
  }
  const fs::path share = server.share_path("data");

  // The program's side: A: the host directory, B: the share.
  kx::platform::sim::SimMachine m;
  auto session = std::make_shared<HostSession>();
  m.mount(0, std::make_unique<HostDrive>(src.string(), false, session));
  auto name = smb::parse_share(session->cp932, server.unc("data"));
  auto drive = smb::SmbDrive::connect(name.value, smb::Credentials{server.user(), server.password(), {}}, session);
  if (!drive.ok()) {
    std::printf("connect failed: %02Xh\n", kx::dos::code(drive.status.error));
    return 1;
  }
  m.mount(1, std::move(drive.value));
  auto k = std::make_unique<kx::context::Kx>(m, kx::settings::SettingsBlock::shipped());
  kx::fileops::FileOpsState ops;
  auto copy = [&](const std::string& from, const std::string& to) {
    if (!ops.SourcePath.set(from) || !ops.DestPath.set(to)) return false;
    kx::fileops::copy_file(*k, ops);
    return k->ps.ExitResult == 0;
  };
  auto end_batch = [&] {
    if (!m.end_verify_batch().empty()) {
      std::printf("a copy lost its time stamp or attributes\n");
      return false;
    }
    return true;
  };

  // smbclient with the same user and password, from a credentials file.
  const fs::path auth = src / "auth";
  std::ofstream(auth) << "username = " << server.user() << "\npassword = " << server.password() << "\n";
  const std::string smbclient = "smbclient -p " + std::to_string(server.port()) + " //127.0.0.1/data -A " +
                                kx::testutil::shell_quote(auth.string()) + " >/dev/null 2>&1 -c ";

  std::vector<double> kx_big, tool_big, kx_small, kx_marked, tool_small;
  for (int r = 0; r < runs; ++r) {
    clear(share);
    auto t0 = Clock::now();
    m.begin_verify_batch();
    const bool ok = copy("A:\\BIG.DAT", "B:\\BIG.DAT") && end_batch();
    kx_big.push_back(ms_since(t0));
    if (!ok || fs::file_size(share / "BIG.DAT") != kBigBytes) {
      std::printf("copy_file of the large file failed\n");
      return 1;
    }
    clear(share);
    double ms = 0;
    if (kx::bench::time_command(smbclient + kx::testutil::shell_quote("put " + (src / "BIG.DAT").string() + " BIG.DAT"),
                                &ms)) {
      tool_big.push_back(ms);
    }

    clear(share);
    t0 = Clock::now();
    m.begin_verify_batch();
    for (int i = 0; i < kSmallFiles; ++i) {
      char name83[16];
      std::snprintf(name83, sizeof name83, "F%03d.TXT", i);
      if (!copy(std::string("A:\\SMALL\\") + name83, std::string("B:\\") + name83)) {
        std::printf("copy_file of a small file failed\n");
        return 1;
      }
    }
    if (!end_batch()) return 1;
    kx_small.push_back(ms_since(t0));
    clear(share);
    k->ps.DriveChoice = 1;  // B:, the destination whose free space the copy shows
    t0 = Clock::now();
    m.begin_verify_batch();
    for (int i = 0; i < kSmallFiles; ++i) {
      char name83[16];
      std::snprintf(name83, sizeof name83, "F%03d.TXT", i);
      kx::fileops::show_free_space(*k);
      if (!copy(std::string("A:\\SMALL\\") + name83, std::string("B:\\") + name83)) {
        std::printf("copy_file of a small file failed\n");
        return 1;
      }
      kx::fileops::show_free_space(*k);
    }
    if (!end_batch()) return 1;
    kx_marked.push_back(ms_since(t0));
    clear(share);
    if (kx::bench::time_command(
            smbclient + kx::testutil::shell_quote("prompt off; lcd " + (src / "SMALL").string() + "; mput *"), &ms)) {
      tool_small.push_back(ms);
    }
  }
  // Throughputs, so that a ratio above 1 means copy_file is faster. Without
  // smbclient (or where it failed) the baseline is n/a.
  auto per_s = [runs](double amount, const std::vector<double>& ms) -> std::optional<double> {
    if (ms.size() != static_cast<std::size_t>(runs)) return std::nullopt;
    return amount / (median(ms) / 1000);
  };
  const double mb = static_cast<double>(kBigBytes) / 1e6;
  const auto kb = per_s(mb, kx_big), tb = per_s(mb, tool_big);
  const auto ks = per_s(kSmallFiles, kx_small), ts = per_s(kSmallFiles, tool_small);
  const auto km = per_s(kSmallFiles, kx_marked);
  kx::bench::row("copy_file of a 10 MB file onto an SMB share, vs smbclient put", kb, tb, "MB/s",
                 kx::bench::ratio_of(kb, tb), kx::bench::ratio_at_least(0.8));
  kx::bench::row("copy_file of 200 files of 2 KiB onto an SMB share, vs smbclient mput", ks, ts, "files/s",
                 kx::bench::ratio_of(ks, ts), kx::bench::ratio_at_least(0.8));
  kx::bench::row("the same 200 files as a marked-file copy (free space shown around each), vs smbclient mput", km, ts,
                 "files/s", kx::bench::ratio_of(km, ts), kx::bench::ratio_at_least(0.8));
  std::error_code ec;
  fs::remove_all(src, ec);
  return 0;
}

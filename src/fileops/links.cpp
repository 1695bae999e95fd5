// A copy's source that is a link leading out of its drive: the drive shows
// it but cannot read through it. It must not stop a copy of a real tree
// (/etc holds hundreds), so it is copied as the link it is where the
// destination keeps links, and left out with a note where it cannot.
#include "console/console.h"
#include "fileops/fileops.h"
#include "fileops/messages.h"
#include "fileops/ops_common.h"

namespace kx::fileops {

bool copy_unfollowed_link(context::Kx& k, FileOpsState& ops) {
  console::Console& c = k.con;
  platform::Machine& m = k.m;
  const std::string src = ops.SourcePath.str();
  const std::string dst = ops.DestPath.str();
  const platform::Result<std::string> target = m.link_target(src);
  if (!target.ok()) {
    c.crit.clear();
    return false;
  }
  // The link's own time stamp, as cp -a keeps it.
  uint16_t time = 0, date = 0x21;
  dos::FindBuffer dta;
  if (m.find_first(src, 0x27, dta) == dos::Error::none) {
    time = dta.time();
    date = dta.date();
  }
  c.crit.clear();
  uint8_t& result = k.ps.ExitResult;
  const dos::Error made = m.make_link(dst, target.value, time, date);
  if (made == dos::Error::none && !c.crit.given_up()) {
    result = 0;
    return true;
  }
  if (c.crit.take()) {
    result = 1;
    return true;
  }
  if (made == dos::Error::invalid_function) {
    // A drive without links (an image, a share), or a target that would
    // lead into the destination drive from where the copy stands.
    ops.LinkSkipped = 1;
    result = 0;
    return true;
  }
  console::show_message(c, msg::kCannotCreate);
  result = 1;
  return true;
}

}  // namespace kx::fileops

#include "platform/host/shell/shell_init.h"

namespace kx::host::shell {

namespace {

// Offsets of the exchange area (decimal, for dd and od): the launcher's
// signature at 110h, the mode and result byte at 180h, and at 3A00h the
// 16-bit little-endian length and the bytes of the exit directory.
//   272 = 110h, 384 = 180h, 14848 = 3A00h, 14850 = 3A02h; 20480 bytes.
static_assert(kExchangeFileBytes == 20480);

// The first start runs with mode 1, so that kx knows the launcher is there
// and hands S back with result 02h; every restart after that runs with
// mode 2, which restores the saved tree.
// bash and zsh take the same text. The function keeps "$@" for every
// restart, passes KX_EXCHANGE to the program only (a shell run on result
// 02h must not hand the area to a kx started inside it), and reads every
// byte with od and dd, which need no shell features.
constexpr const char* kPosix = R"SH(kx() {
  local __kx_area __kx_mode='\001' __kx_rc=0 __kx_result __kx_lo __kx_hi __kx_len __kx_dir=
  __kx_area=$(command mktemp "${TMPDIR:-/tmp}/kx-exchange.XXXXXX") || return 1
  command dd if=/dev/zero of="$__kx_area" bs=20480 count=1 2>/dev/null
  command printf ' kx.com 1.3     ' | command dd of="$__kx_area" bs=1 seek=272 conv=notrunc 2>/dev/null
  while :; do
    command printf "$__kx_mode" | command dd of="$__kx_area" bs=1 seek=384 conv=notrunc 2>/dev/null
    KX_EXCHANGE="$__kx_area" command kx "$@"
    __kx_rc=$?
    __kx_lo=$(command od -An -tu1 -j14848 -N1 "$__kx_area")
    __kx_hi=$(command od -An -tu1 -j14849 -N1 "$__kx_area")
    __kx_len=$(( ${__kx_lo:-0} + 256 * ${__kx_hi:-0} ))
    __kx_dir=$(command dd if="$__kx_area" bs=1 skip=14850 count="$__kx_len" 2>/dev/null; printf x)
    __kx_dir=${__kx_dir%x}
    __kx_result=$(command od -An -tu1 -j384 -N1 "$__kx_area")
    [ "$(( ${__kx_result:-0} + 0 ))" -eq 2 ] || break
    ( [ -n "$__kx_dir" ] && cd -- "$__kx_dir" 2>/dev/null; "${SHELL:-/bin/sh}" )
    __kx_mode='\002'
  done
  command rm -f -- "$__kx_area"
  if [ -n "$__kx_dir" ] && [ -d "$__kx_dir" ]; then cd -- "$__kx_dir"; fi
  return $__kx_rc
}
)SH";

constexpr const char* kFish = R"SH(function kx --description 'kx file manager, with the launcher'
    set -l tmp /tmp
    set -q TMPDIR; and test -n "$TMPDIR"; and set tmp $TMPDIR
    set -l area (command mktemp $tmp/kx-exchange.XXXXXX); or return 1
    command dd if=/dev/zero of=$area bs=20480 count=1 2>/dev/null
    command printf ' kx.com 1.3     ' | command dd of=$area bs=1 seek=272 conv=notrunc 2>/dev/null
    set -l mode '\001'
    set -l rc 0
    set -l dir ''
    while true
        command printf $mode | command dd of=$area bs=1 seek=384 conv=notrunc 2>/dev/null
        KX_EXCHANGE=$area command kx $argv
        set rc $status
        set -l lo (command od -An -tu1 -j14848 -N1 $area | string trim)
        set -l hi (command od -An -tu1 -j14849 -N1 $area | string trim)
        test -n "$lo"; or set lo 0
        test -n "$hi"; or set hi 0
        set -l len (math "$lo + 256 * $hi")
        set dir (command dd if=$area bs=1 skip=14850 count=$len 2>/dev/null | string collect -N)
        set -l result (command od -An -tu1 -j384 -N1 $area | string trim)
        test "$result" = 2; or break
        set -l here $PWD
        test -n "$dir"; and cd $dir 2>/dev/null
        set -l sh /bin/sh
        set -q SHELL; and test -n "$SHELL"; and set sh $SHELL
        $sh
        cd $here
        set mode '\002'
    end
    command rm -f -- $area
    if test -n "$dir"; and test -d "$dir"
        cd $dir
    end
    return $rc
end
)SH";

}  // namespace

std::optional<ShellKind> shell_kind(std::string_view name) {
  if (name == "bash") return ShellKind::bash;
  if (name == "zsh") return ShellKind::zsh;
  if (name == "fish") return ShellKind::fish;
  return std::nullopt;
}

std::string shell_init_script(ShellKind kind) { return kind == ShellKind::fish ? kFish : kPosix; }

}  // namespace kx::host::shell

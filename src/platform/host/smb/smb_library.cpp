// Loading libsmbclient and resolving its functions into one table.
#include "platform/host/smb/smb_library.h"

#include <dlfcn.h>

#include <string>

namespace kx::platform::host::smb {

std::shared_ptr<const SmbLibrary> open_smb_library(const char* soname, std::string* why) {
  // Every dependency is bound now, so that a broken installation fails here
  // with the loader's message instead of in the middle of a copy.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = dlerror();
    return nullptr;
  }
  auto lib = std::make_shared<SmbLibrary>();
  const char* missing = nullptr;
#define KX_SMBCLIENT_RESOLVE(name)                                                  \
  lib->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));            \
  if (!lib->name && !missing) missing = #name;
  KX_SMBCLIENT_FUNCTIONS(KX_SMBCLIENT_RESOLVE)
#undef KX_SMBCLIENT_RESOLVE
  if (missing) {
    // Not closed: a library's constructors have run and its exit handlers
    // may be registered; unloading it could run freed code at exit.
    if (why) *why = std::string(soname) + ": no " + missing;
    return nullptr;
  }
  return lib;
}

}  // namespace kx::platform::host::smb

#if defined(__SANITIZE_ADDRESS__)
// libsmbclient keeps allocations of every context it made until the process
// ends (its talloc pools); they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsmbclient.so\nleak:libtalloc.so\n"; }
#endif

// libsmbclient, opened with dlopen at the first network use instead of
// linked: linked, it brings over a hundred shared libraries into every start
// of kx (some 14 MB of resident pages and 10 ms of loader time) although most
// runs never touch a share. Only the files of this folder include it.
#pragma once

#include <libsmbclient.h>

#include <memory>
#include <string>

namespace kx::platform::host::smb {

// Every libsmbclient function kx calls, by its own name. A function added
// here is resolved with the others and called as lib.NAME(...).
#define KX_SMBCLIENT_FUNCTIONS(X)          \
  X(smbc_new_context)                      \
  X(smbc_free_context)                     \
  X(smbc_init_context)                     \
  X(smbc_setDebug)                         \
  X(smbc_setTimeout)                       \
  X(smbc_setPort)                          \
  X(smbc_setOptionUserData)                \
  X(smbc_getOptionUserData)                \
  X(smbc_setFunctionAuthDataWithContext)   \
  X(smbc_setOptionNoAutoAnonymousLogin)    \
  X(smbc_setOptionUseKerberos)             \
  X(smbc_setOptionFallbackAfterKerberos)   \
  X(smbc_setOptionUseCCache)               \
  X(smbc_setOptionOneSharePerServer)       \
  X(smbc_getFunctionOpendir)               \
  X(smbc_getFunctionReaddir)               \
  X(smbc_getFunctionReaddirPlus)           \
  X(smbc_getFunctionClosedir)              \
  X(smbc_getFunctionStat)                  \
  X(smbc_getFunctionFstat)                 \
  X(smbc_getFunctionStatVFS)               \
  X(smbc_getFunctionOpen)                  \
  X(smbc_getFunctionRead)                  \
  X(smbc_getFunctionWrite)                 \
  X(smbc_getFunctionLseek)                 \
  X(smbc_getFunctionFtruncate)             \
  X(smbc_getFunctionClose)                 \
  X(smbc_getFunctionUnlink)                \
  X(smbc_getFunctionRename)                \
  X(smbc_getFunctionMkdir)                 \
  X(smbc_getFunctionRmdir)                 \
  X(smbc_getFunctionSetxattr)              \
  X(smbc_getFunctionOpenPrintJob)

// The resolved functions. The library stays loaded for the rest of the
// process once opened: its contexts, threads and exit handlers outlive any
// one drive, so it is never closed.
struct SmbLibrary {
#define KX_SMBCLIENT_POINTER(name) decltype(&::name) name = nullptr;
  KX_SMBCLIENT_FUNCTIONS(KX_SMBCLIENT_POINTER)
#undef KX_SMBCLIENT_POINTER
};

// Opens the library of that file name (a soname, looked for as the dynamic
// loader looks for libraries) and resolves every function of the list.
// Null, with why set to the loader's words, when the library cannot be
// loaded or lacks one of the functions: the machine then has no network
// support. Opening it again costs only the look-ups.
std::shared_ptr<const SmbLibrary> open_smb_library(const char* soname, std::string* why = nullptr);

}  // namespace kx::platform::host::smb

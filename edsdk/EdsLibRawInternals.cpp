/*
 * Decides whether the LibRaw in use is a tested release, and routes its unpack through a derived
 * class's hook. unpack_through_hook saves the picked loader and swaps in call_hook, which restores
 * it before load_raw_hook runs. The hook may then call the saved loader or throw into unpack.
 */
#include "EdsLibRawInternals.h"

#include <atomic>
#include <cstring>

namespace edsdk {
namespace {

// Relaxed order is enough, as no other data is published through this number.
std::atomic<int> g_assumed_release{0};

}  // namespace

bool libraw_release_tested(int version) {
  for (int tested : k_tested_libraw_releases)
    if (tested == version) return true;
  return false;
}

bool own_stages_enabled() {
  const int assumed = g_assumed_release.load(std::memory_order_relaxed);
  if (assumed != 0) return libraw_release_tested(assumed);
  // Built against 0.21.5 but running with 0.22.2 gives false, although both are tested.
  return libraw_release_tested(LIBRAW_VERSION) && LibRaw::versionNumber() == LIBRAW_VERSION;
}

void assume_libraw_release_for_tests(int version) {
  g_assumed_release.store(version, std::memory_order_relaxed);
}

LibRawLoader libraw_loader(LibRaw& raw) {
  libraw_decoder_info_t info{};
  if (raw.get_decoder_info(&info) != LIBRAW_SUCCESS || !info.decoder_name)
    return LibRawLoader::none;
  if (std::strcmp(info.decoder_name, "lossless_jpeg_load_raw()") == 0)
    return LibRawLoader::lossless_jpeg;
  if (std::strcmp(info.decoder_name, "canon_load_raw()") == 0) return LibRawLoader::canon;
  return LibRawLoader::other;
}

int HookedLibRaw::unpack_through_hook() {
  m_libraw_loader = load_raw;
  // The cast to a LibRaw member pointer is valid because the object it is called on is a
  // HookedLibRaw.
  const Loader hook = static_cast<Loader>(&HookedLibRaw::call_hook);
  load_raw = hook;
  const int code = unpack();
  // unpack may fail before the hook puts LibRaw's loader back. A failed unpack that
  // cleared the loader keeps it cleared.
  if (load_raw == hook) load_raw = m_libraw_loader;
  return code;
}

void HookedLibRaw::call_hook() {
  load_raw = m_libraw_loader;
  load_raw_hook();
}

// Needs the pointer saved by unpack_through_hook; calling it while null is undefined.
void HookedLibRaw::run_libraw_loader() { (this->*m_libraw_loader)(); }

void HookedLibRaw::fail_as_corrupt() { throw LIBRAW_EXCEPTION_IO_CORRUPT; }

LibRaw_abstract_datastream* HookedLibRaw::raw_input() const {
  return libraw_internal_data.internal_data.input;
}

const unsigned short* HookedLibRaw::cr2_slice() const {
  return libraw_internal_data.unpacker_data.cr2_slice;
}

unsigned HookedLibRaw::loader_flags() const {
  return libraw_internal_data.unpacker_data.load_flags;
}

}  // namespace edsdk

#pragma once
// The only place that reaches beyond LibRaw's public interface. Each use, and why:
//  - the loader LibRaw picked for a file (its protected `load_raw`), swapped for ours
//    during unpack: LibRaw offers no other way to decode a CR2's lossless JPEG into its
//    own buffer, at its position in the file, with its black levels read afterwards;
//  - `libraw_internal_data`: the input stream, the CR2 slice table and the loader's flags
//    at that moment, which our decoder needs and the public structures do not hold;
//  - the names LibRaw gives its loaders ("lossless_jpeg_load_raw()", "canon_load_raw()"):
//    the only sign of which loader a file takes, and nothing LibRaw promises to keep;
//  - LibRaw's exception code thrown from inside the loader, into unpack's own catch,
//    which is how LibRaw's loaders report damaged data.
// A release may change any of these without a word, and our develop reproduces a
// release's arithmetic, so both are taken only on the releases the suites have passed
// on; any other takes LibRaw's own loader and dcraw_process.

#include "libraw.h"

namespace edsdk {

/// The LibRaw releases (LIBRAW_MAKE_VERSION) our decoder and develop have passed every
/// suite on: Debian 12's and those scripts/test-libraw-versions.sh builds.
constexpr int k_tested_libraw_releases[] = {
    LIBRAW_MAKE_VERSION(0, 20, 2),
    LIBRAW_MAKE_VERSION(0, 21, 5),
    LIBRAW_MAKE_VERSION(0, 22, 2),
};

/// Whether version (LIBRAW_MAKE_VERSION) is one of k_tested_libraw_releases.
[[nodiscard]] bool libraw_release_tested(int version);

/// Whether this process takes our decoder and develop: the LibRaw it was compiled
/// against is tested, and the library it runs with is that same release.
[[nodiscard]] bool own_stages_enabled();

/// For tests: own_stages_enabled answers as for a build on release version
/// (LIBRAW_MAKE_VERSION), 0 for the real one.
void assume_libraw_release_for_tests(int version);

/// The loader LibRaw picked for the file it has opened.
enum class LibRawLoader { none, lossless_jpeg, canon, other };
[[nodiscard]] LibRawLoader libraw_loader(LibRaw& raw);

/// LibRaw whose unpack calls load_raw_hook in place of the loader LibRaw picked, with
/// LibRaw's own loader put back in place first, for LibRaw's checks of its loader
/// afterwards (the masked areas, the decoder's name).
class HookedLibRaw : public LibRaw {
 protected:
  /// unpack(), through load_raw_hook.
  int unpack_through_hook();
  /// Whether LibRaw has picked a loader for the file it has opened.
  [[nodiscard]] bool has_libraw_loader() const { return load_raw != nullptr; }
  virtual void load_raw_hook() = 0;

  /// LibRaw's own loader, from within load_raw_hook.
  void run_libraw_loader();
  /// The end of the loader as LibRaw's loaders end on damaged data.
  [[noreturn]] static void fail_as_corrupt();

  /// What the loader would read: the stream at the raw data, the slice table (three
  /// values, the first 0 without one), LibRaw's load flags.
  [[nodiscard]] LibRaw_abstract_datastream* raw_input() const;
  [[nodiscard]] const unsigned short* cr2_slice() const;
  [[nodiscard]] unsigned loader_flags() const;

 private:
  using Loader = void (LibRaw::*)();
  void call_hook();

  Loader m_libraw_loader = nullptr;
};

}  // namespace edsdk

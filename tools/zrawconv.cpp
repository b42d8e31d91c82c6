// zrawconv: turns Canon raw photos (.cr2, .crw) into 16-bit TIFFs through libzraw.so
// (zraw.dll), loaded at run time exactly as a host application loads it. What it asks
// of the operating system goes through ZrawconvSystem.h, so this file is the program
// on every platform.

#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZUString.h"
#include "ZUtf.h"
#include "ZrawconvSystem.h"

#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef ZRAWCONV_VERSION
#error "the build must define ZRAWCONV_VERSION"
#endif
#ifndef ZRAWCONV_LIBRAW_VERSION
#error "the build must define ZRAWCONV_LIBRAW_VERSION as the LibRaw that libedsdk.so is built on"
#endif

namespace zsys = zrawconv_system;

namespace {

const int k_exit_usage = 2;
const int k_exit_batch_failed = 1;
const int k_exit_interrupted = 130;
// What parse and plan answer when the program goes on to the next step.
const int k_go_on = -1;

// A 16-bit RGB TIFF takes 6 bytes a pixel, a Canon raw file 1 to 2 with its previews;
// a folder with less room than this many times the raw file cannot take its TIFF.
const long long k_tiff_room_per_raw_byte = 12;

// bench/convert.sh measures the peak resident memory of one conversion, the host and
// its develop helper together, at about 120 MB for the 8-megapixel sample photo; twice
// that leaves room for larger sensors before the default -j overcommits the machine.
const long long k_peak_bytes_per_conversion = 250LL * 1024 * 1024;
const int k_max_jobs = 256;

// The library gives up on a develop helper that has not answered one of its requests
// within ZRAW_HELPER_TIMEOUT seconds, and answers 11; read here as the library reads it.
const long k_default_helper_timeout = 300;
const long k_max_helper_timeout = 2147483;

// ---------------------------------------------------------------------------------
// The options: one table gives both getopt_long its list and --help its text.

enum OptionId : int {
  option_jobs = 'j',
  option_output = 'o',
  option_help = 'h',
  // Options without a short form take values that no character has.
  option_files_from = 256,
  option_null,
  option_keep_existing,
  option_version,
};

struct OptionSpec {
  const char* m_long;
  OptionId m_id;          // below 256 also the short option's letter
  const char* m_value;    // the value's name in the usage text; null: takes none
  const char* m_help;     // '\n' breaks a line; %d stands for the default -j
};

const OptionSpec k_options[] = {
    {"output", option_output, "DIR", "write each FILE's TIFF into DIR, named after the FILE"},
    {"jobs", option_jobs, "N",
     "convert N files at once, 1 to 256 (default: as many\n"
     "as the cores and the available memory allow, at\n"
     "250 MB a conversion; here now: %d); the develop\n"
     "helpers of the files in flight share the cores out"},
    {"files-from", option_files_from, "LIST",
     "also convert the files named in LIST, one a line\n"
     "(- reads standard input); may be given again"},
    {"null", option_null, nullptr, "names in LIST end with a NUL byte, not a new line"},
    {"keep-existing", option_keep_existing, nullptr,
     "skip a FILE whose TIFF exists already, so that an\n"
     "interrupted batch resumes where it stopped"},
    {"help", option_help, nullptr, "show this text"},
    {"version", option_version, nullptr, "show zrawconv's version and LibRaw's"},
};

// The words a user of each system knows the library, the temporary folder and its
// dangers by: the one place where the texts of the systems differ.
#ifdef _WIN32
const char k_library_file[] = "zraw.dll";
// A Windows user has no TMPDIR habit to guess from: the text says where the TIFF is
// made before it goes to standard output.
const char k_stdout_note[] = "             (made first in a private folder in %TEMP%)\n";
const char k_untrusted_temporary[] = "it is no folder, or a junction or a symbolic link";
#else
const char k_library_file[] = "libzraw.so";
const char k_stdout_note[] = "";
const char k_untrusted_temporary[] = "other users may write in it and it has no sticky bit";
#endif

const char k_usage_head[] =
    "usage: zrawconv [OPTION]... IN.CR2 [OUT.tiff | -]\n"
    "       zrawconv [OPTION]... -o DIR FILE...\n"
    "       zrawconv [OPTION]... -o DIR --files-from LIST [FILE]...\n"
    "Converts Canon raw photos (.cr2, .crw) into 16-bit RGB TIFF files.\n"
    "  OUT.tiff   where to write the TIFF (default: IN's name with .tiff, beside it)\n"
    "  -          write the TIFF to standard output, which must not be a terminal\n";

const char k_usage_options[] = "Options:\n";

const char k_usage_tail[] =
    "A batch (several files, or --files-from) ends with a summary on standard error.\n"
    "Exit status: 0 when every file was converted or skipped; for a single file named\n"
    "alone, the converter's code (10: raw file not found, 11: not converted); 1 for a\n"
    "batch with failures; 2 for a usage error or when %s cannot be loaded;\n"
    "130 when interrupted.\n";

const int k_help_column = 26;

int default_jobs();

std::string usage_text() {
  std::string text = std::string(k_usage_head) + k_stdout_note + k_usage_options;
  for (const OptionSpec& o : k_options) {
    std::string left = "  ";
    left += o.m_id < 256 ? std::string("-") + char(o.m_id) + ", " : std::string("    ");
    left += std::string("--") + o.m_long;
    if (o.m_value) left += std::string("=") + o.m_value;
    if (left.size() + 2 > size_t(k_help_column))
      left += "\n" + std::string(k_help_column, ' ');
    else
      left.resize(size_t(k_help_column), ' ');
    std::string help = o.m_help;
    const size_t mark = help.find("%d");
    if (mark != std::string::npos) help.replace(mark, 2, std::to_string(default_jobs()));
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, std::string(k_help_column, ' '));
    text += left + help + "\n";
  }
  std::string tail = k_usage_tail;
  tail.replace(tail.find("%s"), 2, k_library_file);
  return text + tail;
}

std::string reason_for(int result) {
  switch (result) {
    case zrawerr_raw_missing: return "raw file not found";
    case zrawerr_not_converted: return "not a Canon raw file, or it could not be converted";
    default: return "unexpected result " + std::to_string(result);
  }
}

std::string base_name(const std::string& path) { return path.substr(zsys::name_start(path)); }

// The TIFF's name is the raw file's with its extension replaced.
std::string tiff_name_for(const std::string& input) {
  const std::string name = base_name(input);
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return stem + ".tiff";
}

// In the input's own folder, written with the input's own separator.
std::string beside(const std::string& input, const std::string& name) {
  return input.substr(0, zsys::name_start(input)) + name;
}

// In folder, with the separator its text uses.
std::string inside(const std::string& folder, const std::string& name) {
  const bool ends_with_separator = zsys::name_start(folder) == folder.size();
  return ends_with_separator ? folder + name : folder + zsys::separator_for(folder) + name;
}

ZFileLocation location_of(const std::string& utf8_path) {
  return ZFileLocation(from_mb(utf8_path.c_str()), false);
}

// The library reads names as UTF-8 and turns anything else into U+FFFD, which names
// another file: a photo it then reports missing, or a TIFF under a name nobody gave.
bool is_utf8(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const int n = zutf::utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// The name as a terminal can show it: bytes that are not UTF-8 become \xNN.
std::string printable(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::string shown;
  while (p < end) {
    const int n = zutf::utf8_sequence_length(p, end);
    if (n == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(*p++));
      shown += hex;
    } else {
      shown.append(p, static_cast<size_t>(n));
      p += n;
    }
  }
  return shown;
}

bool has_raw_extension(const std::string& path) {
  const std::string name = base_name(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == "cr2" || ext == "crw";
}

// A CR2 is a TIFF with "CR" after its header; a CRW is a CIFF heap, "HEAPCCDR" at 6.
bool holds_a_raw_photo(const std::string& path) {
  unsigned char head[14] = {};
  if (zsys::read_head(path, head, int(sizeof head)) < int(sizeof head)) return false;
  const bool intel = head[0] == 'I' && head[1] == 'I', motorola = head[0] == 'M' && head[1] == 'M';
  if (!intel && !motorola) return false;
  const bool cr2 = head[8] == 'C' && head[9] == 'R' &&
                   (intel ? head[2] == 42 && head[3] == 0 : head[2] == 0 && head[3] == 42);
  const bool crw = std::memcmp(head + 6, "HEAPCCDR", 8) == 0;
  return cr2 || crw;
}

// A path the system cannot take at all: the file it names can be neither asked about
// nor opened, though it may well exist. Empty when the path is within the limits.
std::string length_problem(const std::string& path) {
  const std::string too_long = " longer than the system takes (";
  const size_t longest_path = zsys::longest_path();
  if (longest_path > 0 && path.size() > longest_path)
    return "its path is" + too_long + std::to_string(path.size()) + " bytes, at most " +
           std::to_string(longest_path) + ")";
  const size_t longest_name = zsys::longest_name();
  for (std::string rest = path; longest_name > 0 && !rest.empty();) {
    const size_t start = zsys::name_start(rest);
    if (rest.size() - start > longest_name)
      return "a name in its path is" + too_long + std::to_string(rest.size() - start) +
             " bytes, at most " + std::to_string(longest_name) + ")";
    if (start == 0) break;
    rest.resize(start - 1);
  }
  return std::string();
}

// LibRaw reads a file through signed 32-bit offsets: no raw file is larger.
const long long k_max_raw_bytes = 0x7FFFFFFF;

// What keeps an input from being converted, found before any work is spent on it:
// a path no file can be reached by, or a file no raw photo can be. Empty when nothing
// can be seen. The library refuses such an input too, but only answers 10 or 11.
std::string input_problem(const std::string& input) {
  const std::string length = length_problem(input);
  if (!length.empty()) return length;
  if (zsys::path_kind(input) == zsys::PathKind::folder) return "it is a folder, not a raw file";
  if (zsys::file_size(input) > k_max_raw_bytes) return "too large for a raw file (over 2 GiB)";
  return std::string();
}

// What keeps the TIFF from being written, found before any work is spent on the
// photo; empty when nothing can be seen. The library itself only answers 11.
std::string output_problem(const std::string& output) {
  const std::string prefix = "cannot write " + output + ": ";
  const std::string length = length_problem(output);
  if (!length.empty()) return prefix + length;
  if (zsys::path_kind(output) == zsys::PathKind::folder)
    return prefix + "a folder of that name is in the way";
  const std::string folder = zsys::folder_of(output);
  std::string error_text;
  switch (zsys::path_kind(folder, &error_text)) {
    case zsys::PathKind::folder: break;
    case zsys::PathKind::missing: return prefix + "its folder does not exist";
    case zsys::PathKind::no_entry: return prefix + "no permission to enter its folder";
    case zsys::PathKind::unknown: return prefix + error_text;
    default: return prefix + "a part of its folder's path is not a folder";
  }
  switch (zsys::folder_access(folder)) {
    case zsys::FolderAccess::writable: break;
    case zsys::FolderAccess::read_only_file_system:
      return prefix + "its folder is on a read-only file system";
    default: return prefix + "no permission to write in its folder";
  }
  // The library replaces only a file that this user could have written in place.
  switch (zsys::target_access(output)) {
    case zsys::TargetAccess::replaceable: return std::string();
    case zsys::TargetAccess::read_only: return prefix + "it is read-only";
    default: return prefix + "no permission to replace it";
  }
}

// ZRAW_HELPER_TIMEOUT's seconds: decimal digits alone, capped at the largest value;
// anything else (unset, empty, a sign, spaces) the default. 0: no deadline.
long helper_timeout() {
  const char* text = std::getenv("ZRAW_HELPER_TIMEOUT");
  if (!text || !*text) return k_default_helper_timeout;
  long seconds = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return k_default_helper_timeout;
    if (seconds <= k_max_helper_timeout) seconds = seconds * 10 + (*p - '0');
  }
  return std::min(seconds, k_max_helper_timeout);
}

// After a failed conversion: room on the disk, which only the attempt can show.
std::string room_problem(const std::string& input, const std::string& output) {
  const long long raw_size = zsys::file_size(input);
  long long free_bytes = 0;
  bool out_of_entries = false;
  if (raw_size < 0 || !zsys::disk_room(zsys::folder_of(output), &free_bytes, &out_of_entries))
    return std::string();
  if (out_of_entries || free_bytes < k_tiff_room_per_raw_byte * raw_size)
    return "cannot write " + output + ": not enough free space on its disk";
  // A photo the library may not open for writing is copied into the temporary folder.
  if (!zsys::may_write_file(input)) {
    const std::string tmp_folder = zsys::temporary_folder();
    if (zsys::disk_room(tmp_folder, &free_bytes, &out_of_entries) && free_bytes < raw_size)
      return "cannot copy it into the temporary folder " + tmp_folder +
             ": not enough free space on its disk";
  }
  return std::string();
}

// ---------------------------------------------------------------------------------
// How many conversions the machine takes at once.

int default_jobs() {
  long long jobs = zsys::usable_cores();
  const long long memory = zsys::available_memory();
  if (memory >= 0) jobs = std::min(jobs, memory / k_peak_bytes_per_conversion);
  return int(std::max(1LL, std::min<long long>(jobs, k_max_jobs)));
}

// ---------------------------------------------------------------------------------
// The batch.

struct Job {
  Job(std::string input, std::string output)
      : m_input(std::move(input)), m_output(std::move(output)) {}

  std::string m_input;
  std::string m_output;
  std::string m_refusal;   // why it is not converted at all; empty when it is tried
  int m_result = -1;
  bool m_skipped = false;
};

struct Options {
  std::vector<std::string> m_names;   // the words that are not options, in order
  std::vector<std::string> m_lists;   // --files-from, in order
  std::string m_out_dir;
  bool m_have_out_dir = false;
  bool m_null = false;
  bool m_keep_existing = false;
  int m_jobs = 0;   // 0: as the machine allows
};

struct Plan {
  std::vector<Job> m_jobs;
  bool m_batch = false;       // a summary, and a batch's exit status
  bool m_to_stdout = false;   // the single job's TIFF goes to standard output
  bool m_keep_existing = false;
  int m_threads = 1;
};

class Progress {
public:
  // TERM=dumb (Emacs' shell, some CI logs) cannot erase a line: each update is a line
  // of its own there.
  Progress(size_t total, bool shown, bool erasable)
      : m_total(total), m_shown(shown), m_erasable(erasable),
        m_start(std::chrono::steady_clock::now()) {}
  ~Progress() { end(); }

  // The clock on the line moves while a long photo is being developed, so a slow file
  // does not look like a hung program. False, with the system's text, when its thread
  // cannot start.
  bool start(std::string& reason) {
    if (!m_shown) return true;
    try {
      m_ticker = std::thread([this] { tick(); });
    } catch (const std::system_error& error) {
      reason = error.code().message();
      return false;
    }
    return true;
  }

  void started(const std::string& file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_in_flight;
    m_current = file;
    draw();
  }
  void finished(bool was_started) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    if (was_started) --m_in_flight;
    // On a dumb terminal the next file's line, or the summary, tells the count.
    if (m_erasable) draw();
  }
  // Writes "zrawconv: FILE: REASON" without allocating, so that a failure for want of
  // memory can still be told.
  void failure(const std::string& file, const char* reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    clear();
    std::fprintf(stderr, "zrawconv: %s: %s\n", file.c_str(), reason);
    if (m_erasable) draw();
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_ended) return;
      m_ended = true;
      clear();
      std::fflush(stderr);
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
  }

private:
  void tick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      next += std::chrono::seconds(1);
      if (m_wake.wait_until(lock, next, [this] { return m_ended; })) return;
      if (m_in_flight > 0) draw();
    }
  }
  void clear() {
    if (m_shown && m_erasable) std::fputs(zsys::erase_line(), stderr);
  }
  void draw() {
    if (!m_shown || m_ended) return;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - m_start)
                                  .count();
    std::fprintf(stderr, "%s[%zu/%zu] %s  %lld:%02lld%s", m_erasable ? zsys::erase_line() : "",
                 m_done, m_total, base_name(m_current).c_str(), seconds / 60, seconds % 60,
                 m_erasable ? "" : "\n");
    std::fflush(stderr);
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  size_t m_done = 0;
  size_t m_in_flight = 0;
  size_t m_total;
  bool m_shown;
  bool m_erasable;
  bool m_ended = false;
  std::string m_current;
  std::chrono::steady_clock::time_point m_start;
  std::thread m_ticker;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zrawconv: %s\nTry 'zrawconv --help' for more information.\n",
               message.c_str());
  return k_exit_usage;
}

int name_error(const std::string& name, const char* why) {
  std::fprintf(stderr, "zrawconv: %s: %s\n", printable(name).c_str(), why);
  return k_exit_usage;
}

// What a second interrupt leaves behind it: a progress line ended, and no scratch
// folder. Conversions in flight are abandoned; the SDK writes a TIFF under its name
// only once it is complete.
struct LastWords {
  bool m_end_line_needed = false;
  const std::string* m_scratch = nullptr;   // the folder for standard output's TIFF

  static void say(void* context) {
    const auto* self = static_cast<const LastWords*>(context);
    if (self->m_end_line_needed) {
      const char* end_line = zsys::erase_line();
      zsys::write_stderr(end_line, std::strlen(end_line));
    }
    if (self->m_scratch) zsys::remove_folder(*self->m_scratch);
  }
};

// One conversion, which whatever happens inside the library answers a result and a
// reason, and never ends the batch.
int convert_one(convert_raw_to_tiff_fn convert, const Job& job, std::string& reason) {
  static const long timeout = helper_timeout();
  int result;
  const auto started = std::chrono::steady_clock::now();
  try {
    result = convert(location_of(job.m_input), location_of(job.m_output));
  } catch (const std::bad_alloc&) {
    reason = "memory ran out while converting it";
    return zrawerr_not_converted;
  } catch (...) {
    reason = "the converter failed unexpectedly";
    return zrawerr_not_converted;
  }
  if (result == zrawerr_ok) return result;
  // The library answers only 11; a call that lasted the whole deadline ran into it.
  const bool timed_out = timeout > 0 && std::chrono::steady_clock::now() - started >=
                                            std::chrono::seconds(timeout);
  try {
    if (result == zrawerr_not_converted && timed_out)
      reason = "the develop did not finish within " + std::to_string(timeout) + " s";
    if (result == zrawerr_not_converted && reason.empty()) {
      reason = output_problem(job.m_output);
      if (reason.empty()) reason = room_problem(job.m_input, job.m_output);
    }
    if (reason.empty()) reason = reason_for(result);
  } catch (const std::bad_alloc&) {
    reason.clear();
  }
  return result;
}

// A folder of this process's own for the TIFF that goes to standard output (libtiff
// seeks in what it writes, which a pipe cannot do). Made in a temporary folder where
// no other user can rename it away and plant another. Answers the reason when it
// cannot be made.
std::string make_scratch(std::string& folder) {
  const std::string tmp = zsys::temporary_folder();
  if (!is_utf8(tmp)) return "the temporary folder's name is not valid UTF-8";
  if (!ZFile::inq_is_trusted_directory(ZFileLocation(from_mb(tmp.c_str()), true)))
    return "cannot use the temporary folder " + tmp +
           ": " + k_untrusted_temporary;
  std::string reason;
  if (!zsys::make_private_folder(tmp, "zrawconv-", &folder, &reason))
    return "cannot make a folder in the temporary folder " + tmp + ": " + reason;
  return std::string();
}

// Copies the finished TIFF to standard output; the reason when it could not.
std::string copy_to_stdout(const std::string& tiff) {
  std::string reason;
  switch (zsys::copy_to_stdout(tiff, &reason)) {
    case zsys::CopyResult::copied: return std::string();
    case zsys::CopyResult::read_failed: return "cannot read its TIFF back: " + reason;
    default: return "cannot write standard output: " + reason;
  }
}

// Reads the names a --files-from list gives; false, with the reason, when it cannot
// be read. Empty names are no names: a list ends with its separator, or does not.
bool read_list(const std::string& list, bool null_separated, std::vector<std::string>& names,
               std::string& reason) {
  std::string text;
  if (!zsys::read_all(list, &text, &reason)) return false;
  const char separator = null_separated ? '\0' : '\n';
  // Where no name can hold a CR, a list written with CR LF line ends names the same
  // files as one written with LF.
  const bool cr_ends_a_line = !null_separated && !zsys::names_can_hold_cr();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    size_t name_end = end;
    if (cr_ends_a_line && name_end > at && text[name_end - 1] == '\r') --name_end;
    if (name_end > at) names.push_back(text.substr(at, name_end - at));
    at = end + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// parse -> plan -> run

// Reads the options into options; answers an exit status when the program ends here
// (--help, --version, a usage error), else k_go_on.
int parse(int argc, char** argv, Options& options) {
  std::vector<option> longs;
  // The leading ':' makes a missing value answer ':' and leaves the messages to us.
  std::string shorts = ":";
  for (const OptionSpec& o : k_options) {
    longs.push_back({o.m_long, o.m_value ? required_argument : no_argument, nullptr, o.m_id});
    if (o.m_id < 256) shorts += std::string(1, char(o.m_id)) + (o.m_value ? ":" : "");
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  for (;;) {
    const int id = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (id == -1) break;
    // A long option is a word of its own, which getopt has just passed; a short one may
    // sit inside a cluster (-kx), so only optopt tells which letter was meant.
    const std::string word = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    const bool long_form = word.compare(0, 2, "--") == 0;
    const std::string name = long_form ? word.substr(0, word.find('='))
                                       : std::string("-") + char(optopt);
    switch (id) {
      case option_help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
      case option_version:
        std::printf("zrawconv (zraw) %s\nLibRaw %s\n", ZRAWCONV_VERSION, ZRAWCONV_LIBRAW_VERSION);
        return 0;
      case option_output:
        options.m_out_dir = optarg;
        options.m_have_out_dir = true;
        break;
      case option_jobs: {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        if (!*optarg || *end || errno != 0 || n < 1 || n > k_max_jobs)
          return usage_error("-j takes a number from 1 to 256");
        options.m_jobs = int(n);
        break;
      }
      case option_files_from:
        options.m_lists.push_back(optarg);
        break;
      case option_null:
        options.m_null = true;
        break;
      case option_keep_existing:
        options.m_keep_existing = true;
        break;
      case ':':
        // mingw-w64's getopt_long answers ':' also for a value given to an option that
        // takes none (glibc's answers '?'); a missing value never comes with an '='.
        if (long_form && word.find('=') != std::string::npos)
          return usage_error(name + " takes no value");
        return usage_error("missing value after " + name);
      default:
        // optopt names a long option of the table that was given a value it does not take.
        if (long_form && optopt != 0) return usage_error(name + " takes no value");
        return usage_error("unknown option " + name);
    }
  }
  for (int i = optind; i < argc; ++i) options.m_names.push_back(argv[i]);
  return k_go_on;
}

// Turns the options into the jobs to run; answers an exit status when nothing is to be
// run (a usage error, a name refused), else k_go_on. Nothing is written here.
int plan(const Options& options, Plan& plan) {
  const char k_not_utf8[] = "the name is not valid UTF-8, and zrawconv takes only UTF-8 names";
  if (options.m_null && options.m_lists.empty())
    return usage_error("--null applies to the names of --files-from");
  if (options.m_have_out_dir && options.m_out_dir.empty())
    return usage_error("-o needs a directory");
  if (options.m_have_out_dir && !is_utf8(options.m_out_dir))
    return name_error(options.m_out_dir, k_not_utf8);
  for (const std::string& name : options.m_names)
    if (!is_utf8(name)) return name_error(name, k_not_utf8);

  std::vector<std::string> inputs = options.m_names;
  std::string output;   // the one OUT of IN.CR2 OUT.tiff
  const bool from_lists = !options.m_lists.empty();
  if (!options.m_have_out_dir && !from_lists && inputs.size() == 2) {
    output = inputs.back();
    inputs.pop_back();
  }
  for (const std::string& name : inputs) {
    if (name == "-")
      return name_error(name, "a raw photo cannot be read from standard input; name its file");
  }
  for (const std::string& list : options.m_lists) {
    std::string reason;
    const size_t before = inputs.size();
    if (!read_list(list, options.m_null, inputs, reason)) {
      std::fprintf(stderr, "zrawconv: cannot read %s: %s\n",
                   list == "-" ? "standard input" : printable(list).c_str(), reason.c_str());
      return k_exit_usage;
    }
    for (size_t i = before; i < inputs.size(); ++i)
      if (!is_utf8(inputs[i])) return name_error(inputs[i], k_not_utf8);
  }
  if (inputs.empty() && !from_lists) return usage_error("no raw file given");

  plan.m_keep_existing = options.m_keep_existing;
  // A list may well be empty (a job array's last shard): that is nothing to do.
  plan.m_batch = from_lists || inputs.size() > 1;
  if (options.m_have_out_dir) {
    const std::string& out_dir = options.m_out_dir;
    for (const std::string& f : inputs) plan.m_jobs.emplace_back(f, inside(out_dir, tiff_name_for(f)));
  } else if (inputs.size() == 1) {
    const bool output_named = !output.empty();
    if (!output_named) output = beside(inputs[0], tiff_name_for(inputs[0]));
    if (output == "-") {
      if (zsys::stdout_is_terminal())
        return usage_error("standard output is a terminal; send the TIFF into a file or a pipe");
      if (!zsys::stdout_is_open()) return usage_error("standard output is not open");
      plan.m_to_stdout = true;
    } else {
      // Two raw files where one photo and its TIFF were meant: a shell pattern that
      // matched two photos would otherwise turn the second into a TIFF of the first.
      if (output_named && (has_raw_extension(output) || holds_a_raw_photo(output)))
        return name_error(output,
                          "the output would be a raw file; to convert several files, use -o DIR");
      if (zsys::same_file(inputs[0], output))
        return name_error(inputs[0], "the output would replace the raw file itself");
    }
    plan.m_jobs.emplace_back(inputs[0], output);
  } else if (!inputs.empty()) {
    return usage_error("several files need -o DIR");
  }

  // Two inputs of one name (a.CR2, a.CRW) must not overwrite each other's TIFF, and a
  // TIFF must never replace the photo it comes from.
  std::map<std::string, size_t> first_of_output;
  for (size_t i = 0; i < plan.m_jobs.size(); ++i) {
    Job& job = plan.m_jobs[i];
    if (!first_of_output.emplace(job.m_output, i).second)
      job.m_refusal = "another input already writes " + job.m_output;
    else if (zsys::same_file(job.m_input, job.m_output))
      job.m_refusal = "the output would replace the raw file itself";
  }
  plan.m_threads = options.m_jobs > 0 ? options.m_jobs : default_jobs();
  return k_go_on;
}

bool exists(const std::string& path) {
  const zsys::PathKind kind = zsys::path_kind(path);
  return kind == zsys::PathKind::regular || kind == zsys::PathKind::folder ||
         kind == zsys::PathKind::other;
}

void print_summary(const Plan& plan, size_t not_started) {
  size_t converted = 0, skipped = 0;
  for (const Job& job : plan.m_jobs) {
    if (job.m_skipped)
      ++skipped;
    else if (job.m_result == zrawerr_ok)
      ++converted;
  }
  const size_t failed = plan.m_jobs.size() - converted - skipped - not_started;
  std::string line = "zrawconv: converted " + std::to_string(converted) + " of " +
                     std::to_string(plan.m_jobs.size());
  if (skipped) line += ", " + std::to_string(skipped) + " skipped";
  if (failed) line += ", " + std::to_string(failed) + " failed";
  std::fprintf(stderr, "%s\n", line.c_str());
}

int run(Plan& plan) {
  std::vector<Job>& batch = plan.m_jobs;
  if (batch.empty()) {
    print_summary(plan, 0);
    return 0;
  }
  const zsys::Converter library = zsys::load_converter();
  if (!library.m_error.empty()) {
    std::fprintf(stderr, "zrawconv: cannot load %s: %s\n", library.m_path.c_str(),
                 library.m_error.c_str());
    return k_exit_usage;
  }
  const convert_raw_to_tiff_fn convert = library.m_convert;
  if (!convert) {
    std::fprintf(stderr, "zrawconv: %s has no convert_raw_to_tiff\n", library.m_path.c_str());
    return k_exit_usage;
  }

  // Without its helper the library converts nothing: said once, before the first file.
  zsys::HelperState helper_state = zsys::HelperState::unknown;
  const std::string helper = zsys::develop_helper(&helper_state);
  if (helper_state == zsys::HelperState::missing || helper_state == zsys::HelperState::broken) {
    const std::string cause = "the develop helper " + helper +
                              (helper_state == zsys::HelperState::missing ? " is missing"
                                                                          : " cannot be run");
    if (plan.m_batch) {
      std::fprintf(stderr, "zrawconv: %s\n", cause.c_str());
      return k_exit_batch_failed;
    }
    std::fprintf(stderr, "zrawconv: %s: %s\n", batch[0].m_input.c_str(), cause.c_str());
    return zrawerr_not_converted;
  }

  std::string scratch;
  if (plan.m_to_stdout) {
    const std::string problem = make_scratch(scratch);
    if (!problem.empty()) {
      std::fprintf(stderr, "zrawconv: %s: %s\n", batch[0].m_input.c_str(), problem.c_str());
      return zrawerr_not_converted;
    }
    batch[0].m_output = inside(scratch, "zrawconv.tiff");
  }

  const zsys::Console console = zsys::stderr_console();
  const bool progress_shown = batch.size() > 1 && console != zsys::Console::none;
  const bool erasable = console == zsys::Console::erasable;
  LastWords last_words;
  last_words.m_end_line_needed = progress_shown && erasable;
  last_words.m_scratch = scratch.empty() ? nullptr : &scratch;
  // Without the threads it needs nothing is converted: a limit on the user's processes
  // (RLIMIT_NPROC) stops them as it would stop every develop helper.
  std::string thread_error;
  const bool watched =
      zsys::start_interrupt_watch(&LastWords::say, &last_words, k_exit_interrupted, &thread_error);
  Progress progress(batch.size(), progress_shown, erasable);
  if (!watched || !progress.start(thread_error)) {
    if (watched) zsys::stop_interrupt_watch();
    if (!scratch.empty()) zsys::remove_folder(scratch);
    const std::string cause = "cannot start a thread: " + thread_error;
    if (plan.m_batch) {
      std::fprintf(stderr, "zrawconv: %s\n", cause.c_str());
      return k_exit_batch_failed;
    }
    std::fprintf(stderr, "zrawconv: %s: %s\n", batch[0].m_input.c_str(), cause.c_str());
    return zrawerr_not_converted;
  }
  for (const Job& job : batch)
    if (!job.m_refusal.empty()) progress.failure(job.m_input, job.m_refusal.c_str());

  std::atomic<size_t> next{0};
  std::atomic<size_t> not_started{0};
  auto worker = [&]() {
    for (size_t i = next++; i < batch.size(); i = next++) {
      Job& job = batch[i];
      if (!job.m_refusal.empty()) {
        job.m_result = zrawerr_not_converted;
        progress.finished(false);
        continue;
      }
      if (zsys::interrupt_requested()) {
        ++not_started;
        continue;
      }
      // A TIFF is only ever put under its name once complete, so one that stands there
      // is a finished conversion of an earlier run.
      if (plan.m_keep_existing && !plan.m_to_stdout &&
          zsys::path_kind(job.m_output) == zsys::PathKind::regular) {
        job.m_skipped = true;
        job.m_result = zrawerr_ok;
        progress.finished(false);
        continue;
      }
      progress.started(job.m_input);
      std::string reason;
      // A missing photo is the library's to report (10); for one that is there (or
      // whose name no file can have), what keeps it or its output from being converted
      // is known before a second is spent developing it.
      reason = input_problem(job.m_input);
      if (reason.empty() && exists(job.m_input)) reason = output_problem(job.m_output);
      if (!reason.empty())
        job.m_result = zrawerr_not_converted;
      else
        job.m_result = convert_one(convert, job, reason);
      if (job.m_result != zrawerr_ok)
        progress.failure(job.m_input, reason.empty() ? "memory ran out" : reason.c_str());
      progress.finished(true);
    }
  };
  std::vector<std::thread> threads;
  const size_t n_threads = std::min<size_t>(size_t(plan.m_threads), batch.size());
  // Fewer threads than asked for convert the same files, only fewer at once.
  try {
    for (size_t t = 1; t < n_threads; ++t) threads.emplace_back(worker);
  } catch (const std::system_error&) {
  }
  worker();
  for (std::thread& t : threads) t.join();
  progress.end();

  // A signal during the conversion means the user no longer wants its TIFF.
  if (plan.m_to_stdout && batch[0].m_result == zrawerr_ok && !zsys::interrupt_requested()) {
    const std::string problem = copy_to_stdout(batch[0].m_output);
    if (!problem.empty()) {
      std::fprintf(stderr, "zrawconv: %s: %s\n", batch[0].m_input.c_str(), problem.c_str());
      batch[0].m_result = zrawerr_not_converted;
    }
  }
  if (!scratch.empty()) zsys::remove_folder(scratch);
  const bool interrupted = zsys::interrupt_requested();
  zsys::stop_interrupt_watch();

  if (plan.m_batch) print_summary(plan, not_started);
  if (interrupted) {
    if (not_started > 0)
      std::fprintf(stderr, "zrawconv: interrupted; %zu of %zu files were not started\n",
                   not_started.load(), batch.size());
    return k_exit_interrupted;
  }
  if (!plan.m_batch) return batch[0].m_result;
  for (const Job& job : batch)
    if (job.m_result != zrawerr_ok) return k_exit_batch_failed;
  return 0;
}

}  // namespace

int zrawconv_system::program_main(int argc, char** argv) {
  zsys::hold_interrupts();
  Options options;
  int status = parse(argc, argv, options);
  if (status != k_go_on) return status;
  Plan batch;
  status = plan(options, batch);
  if (status != k_go_on) return status;
  return run(batch);
}

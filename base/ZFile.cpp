#include "ZFile.h"
#include "ZException.h"
#include "platform/ZPlatformFile.h"

#include <cstring>
#include <memory>

namespace {

// Fills the chunk unless the file ends first, so that two files are compared chunk for
// chunk however the system splits its reads. -1 on an error.
int read_chunk(int fd, char* buffer) {
  int total = 0;
  while (total < ZFile::k_chunk_size) {
    int n = zplatform::read(fd, buffer + total, ZFile::k_chunk_size - total);
    if (n < 0) return -1;
    if (n == 0) break;
    total += n;
  }
  return total;
}

bool copy_chunks(int in, int out, char* buffer) {
  for (;;) {
    int n = zplatform::read(in, buffer, ZFile::k_chunk_size);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!zplatform::write_all(out, buffer, n)) return false;
  }
}

// Copies at most limit bytes; a file that shrank meanwhile ends the copy early.
bool copy_chunks_up_to(int in, int out, char* buffer, long long limit) {
  while (limit > 0) {
    int want = limit < ZFile::k_chunk_size ? static_cast<int>(limit) : ZFile::k_chunk_size;
    int n = zplatform::read(in, buffer, want);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!zplatform::write_all(out, buffer, n)) return false;
    limit -= n;
  }
  return true;
}

// Opens a source to copy into the folder folder_text, or -1: not a regular file, larger
// than max_size, or larger than the folder's file system has free (when it can say), so
// that a copy that cannot succeed is not begun. *size is what the copy may take.
int open_source_for_copy(const ZFileLocation& source, const ZUString& folder_text,
                         long long max_size, long long* size) {
  int in = zplatform::open_read(static_cast<const char16_t*>(source.inq_path()));
  if (in < 0) return -1;
  *size = zplatform::regular_file_size(in);
  const long long free = *size < 0 || *size > max_size
                             ? -1
                             : zplatform::free_space(static_cast<const char16_t*>(folder_text));
  if (*size < 0 || *size > max_size || (free >= 0 && *size > free)) {
    zplatform::close(in);
    return -1;
  }
  return in;
}

}  // namespace

bool ZFile::inq_exists(const ZFileLocation& location) {
  ZUString path =
      location.m_name.inq_length() == 0 ? location.inq_directory_path() : location.inq_path();
  return zplatform::file_status(static_cast<const char16_t*>(path), nullptr);
}

ZFile::existence_t ZFile::inq_existence(const ZFileLocation& location) {
  ZUString path =
      location.m_name.inq_length() == 0 ? location.inq_directory_path() : location.inq_path();
  switch (zplatform::inq_entry_state(static_cast<const char16_t*>(path))) {
    case zplatform::entry_state::present:
      return existence_present;
    case zplatform::entry_state::missing:
      return existence_missing;
    case zplatform::entry_state::unknown:
      break;
  }
  return existence_unknown;
}

bool ZFile::inq_is_directory(const ZFileLocation& location) {
  unsigned int kind = 0;
  return zplatform::file_status(static_cast<const char16_t*>(location.inq_path()), &kind) &&
         (kind & zplatform::k_mode_directory) != 0;
}

bool ZFile::inq_is_file(const ZFileLocation& location) {
  unsigned int kind = 0;
  return zplatform::file_status(static_cast<const char16_t*>(location.inq_path()), &kind) &&
         (kind & zplatform::k_mode_regular) != 0;
}

bool ZFile::inq_is_readable(const ZFileLocation& location) {
  return zplatform::probe_exclusive(static_cast<const char16_t*>(location.inq_path()), false);
}

bool ZFile::inq_is_writable(const ZFileLocation& location) {
  return zplatform::probe_exclusive(static_cast<const char16_t*>(location.inq_path()), true);
}

bool ZFile::delete_file(const ZFileLocation& location) {
  return zplatform::unlink(static_cast<const char16_t*>(location.inq_path()));
}

void ZFile::create_directory(const ZFileLocation& location) {
  ZUString text = location.inq_directory_path();
  int n = text.inq_length();
  // "C:\" becomes "C:", which names the drive's directory; the system root "\" has no
  // such shorter form and stays.
  if (n > 1 && text.inq_char(n - 1) == u'\\') text = text.inq_substring(0, n - 1);
  // Built before the system call, so nothing runs between a failure and the exception
  // that reads its error code.
  ZFileLocation where(text, false);
  if (location.inq_is_empty()) throw ZFileException(where, ZFileException::k_empty_location);
  unsigned int kind = 0;
  if (zplatform::file_status(static_cast<const char16_t*>(text), &kind) &&
      (kind & zplatform::k_mode_directory) != 0)
    return;
  // A plain file in the way is kept: making the directory then fails (EEXIST) and the
  // caller learns why, instead of losing the file.
  if (!zplatform::make_directory(static_cast<const char16_t*>(text)))
    throw ZCrtErrorException(where);
}

bool ZFile::create_private_directory(const ZFileLocation& location) {
  ZUString text = location.inq_directory_path();
  if (text.inq_length() == 0) return false;
  return zplatform::make_private_directory(static_cast<const char16_t*>(text));
}

bool ZFile::remove_directory(const ZFileLocation& location) {
  ZUString text = location.inq_directory_path();
  if (text.inq_length() == 0) return false;
  return zplatform::remove_directory(static_cast<const char16_t*>(text));
}

bool ZFile::inq_is_trusted_directory(const ZFileLocation& location) {
  return zplatform::is_trusted_directory(
      static_cast<const char16_t*>(location.inq_directory_path()));
}

ZString ZFile::inq_system_path(const ZFileLocation& location) {
  const ZUString path = location.inq_path();
  const char16_t* units = path;
  const int size = zplatform::system_path(units, nullptr, 0);
  if (size <= 1) return ZString("");
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
  if (zplatform::system_path(units, buffer.get(), size) == 0) return ZString("");
  return ZString(buffer.get());
}

bool ZFile::inq_same_file(const ZFileLocation& a, const ZFileLocation& b) {
  return zplatform::is_same_file(static_cast<const char16_t*>(a.inq_path()),
                                 static_cast<const char16_t*>(b.inq_path()));
}

long long ZFile::inq_size(const ZFileLocation& location) {
  int fd = zplatform::open_read(static_cast<const char16_t*>(location.inq_path()));
  if (fd < 0) return -1;
  const long long size = zplatform::regular_file_size(fd);
  zplatform::close(fd);
  return size;
}

long long ZFile::inq_free_space(const ZFileLocation& location) {
  return zplatform::free_space(static_cast<const char16_t*>(location.inq_directory_path()));
}

bool ZFile::rename_to(const ZFileLocation& target) {
  if (!zplatform::rename_no_replace(static_cast<const char16_t*>(m_location.inq_path()),
                                    static_cast<const char16_t*>(target.inq_path())))
    return false;
  m_location = target;
  return true;
}

bool ZFile::move_to(const ZFileLocation& target, bool overwrite) {
  // One rename that replaces the old target, rather than a removal followed by a
  // rename: a move that fails must not have destroyed the file standing at the target.
  bool moved =
      overwrite ? zplatform::rename_replace(static_cast<const char16_t*>(m_location.inq_path()),
                                            static_cast<const char16_t*>(target.inq_path()))
                : zplatform::rename_no_replace(static_cast<const char16_t*>(m_location.inq_path()),
                                               static_cast<const char16_t*>(target.inq_path()));
  if (!moved) throw ZFileException(m_location, ZFileException::k_move_failed);
  m_location = target;
  return true;
}

bool ZFile::copy_to(const ZFileLocation& target) const {
  ZUString source_text = m_location.inq_path();
  ZUString target_text = target.inq_path();
  std::unique_ptr<char[]> buffer(new char[k_chunk_size]);
  // The source opens first: a copy that cannot read it has no business removing the
  // target.
  int in = zplatform::open_read(static_cast<const char16_t*>(source_text));
  if (in < 0) return false;
  // Removing a target that is the source under another name would destroy the source.
  if (zplatform::is_same_file(in, static_cast<const char16_t*>(target_text))) {
    zplatform::close(in);
    return false;
  }
  // The open below is exclusive and does not follow links, so the old target has to go
  // first; a name planted between the two calls then makes the open fail.
  zplatform::unlink(static_cast<const char16_t*>(target_text));
  int out = zplatform::create_new(static_cast<const char16_t*>(target_text));
  if (out < 0) {
    zplatform::close(in);
    return false;
  }
  bool ok = copy_chunks(in, out, buffer.get());
  // A failing close may mean the last bytes never reached the file.
  if (!zplatform::close(out)) ok = false;
  if (!ok) zplatform::unlink(static_cast<const char16_t*>(target_text));
  zplatform::close(in);
  return ok;
}

bool ZFile::copy_to_new(const ZFileLocation& target) const {
  return copy_to_new(target, 0x7FFFFFFFFFFFFFFFll);
}

bool ZFile::copy_to_new(const ZFileLocation& target, long long max_size) const {
  ZUString target_text = target.inq_path();
  std::unique_ptr<char[]> buffer(new char[k_chunk_size]);
  long long size = 0;
  int in = open_source_for_copy(m_location, target.inq_directory_path(), max_size, &size);
  if (in < 0) return false;
  // Exclusive and not following links: whatever stands at the target, a file of the
  // same name made by someone else included, makes the copy fail untouched.
  int out = zplatform::create_new(static_cast<const char16_t*>(target_text));
  if (out < 0) {
    zplatform::close(in);
    return false;
  }
  bool ok = copy_chunks_up_to(in, out, buffer.get(), size);
  if (!zplatform::close(out)) ok = false;
  // The file is ours: it was created above.
  if (!ok) zplatform::unlink(static_cast<const char16_t*>(target_text));
  zplatform::close(in);
  return ok;
}

bool ZFile::inq_same_contents(const ZFileLocation& other) const {
  // Allocated first, so that running out of memory leaves no descriptor open.
  std::unique_ptr<char[]> buffer_a(new char[k_chunk_size]);
  std::unique_ptr<char[]> buffer_b(new char[k_chunk_size]);
  int a = zplatform::open_read(static_cast<const char16_t*>(m_location.inq_path()));
  if (a < 0) return false;
  int b = zplatform::open_read(static_cast<const char16_t*>(other.inq_path()));
  if (b < 0) {
    zplatform::close(a);
    return false;
  }
  bool same = true;
  for (;;) {
    int na = read_chunk(a, buffer_a.get());
    int nb = read_chunk(b, buffer_b.get());
    if (na < 0 || nb < 0 || na != nb ||
        std::memcmp(buffer_a.get(), buffer_b.get(), static_cast<size_t>(na)) != 0) {
      same = false;
      break;
    }
    if (na < k_chunk_size) break;
  }
  zplatform::close(a);
  zplatform::close(b);
  return same;
}

// ---------------------------------------------------------------------------------
// ZUnnamedCopy

ZUnnamedCopy::~ZUnnamedCopy() { drop(); }

void ZUnnamedCopy::drop() {
  if (m_fd >= 0) zplatform::close(m_fd);
  m_fd = -1;
}

ZUnnamedCopy::copy_t ZUnnamedCopy::make(const ZFileLocation& source,
                                        const ZFileLocation& folder, long long max_size) {
  drop();
  std::unique_ptr<char[]> buffer(new char[ZFile::k_chunk_size]);
  const ZUString folder_text = folder.inq_directory_path();
  long long size = 0;
  int in = open_source_for_copy(source, folder_text, max_size, &size);
  if (in < 0) return copy_failed;
  bool unsupported = false;
  int out = zplatform::create_unnamed(static_cast<const char16_t*>(folder_text), &unsupported);
  if (out < 0) {
    zplatform::close(in);
    return unsupported ? copy_unsupported : copy_failed;
  }
  const bool ok = copy_chunks_up_to(in, out, buffer.get(), size);
  zplatform::close(in);
  // A failed copy has no name to remove: closing it is the end of it.
  if (!ok) {
    zplatform::close(out);
    return copy_failed;
  }
  m_fd = out;
  return copy_made;
}

bool ZUnnamedCopy::link_to(const ZFileLocation& target) {
  if (m_fd < 0) return false;
  const ZUString target_text = target.inq_path();
  bool ok = zplatform::link_unnamed(m_fd, static_cast<const char16_t*>(target_text));
  // A failing close may mean the last bytes never reached the file: the name goes again.
  if (!zplatform::close(m_fd)) {
    if (ok) zplatform::unlink(static_cast<const char16_t*>(target_text));
    ok = false;
  }
  m_fd = -1;
  return ok;
}

#pragma once
#include "ZFileLocation.h"
#include "ZString.h"

/// File-system operations on one location, each also offered as a static operation on
/// any location. Answers are booleans that never say why; only create_directory and
/// move_to throw (ZFileException, ZCrtErrorException), and std::bad_alloc passes through.
/// No handle is kept between calls. Concurrent changes to the same files by others are
/// ordered only by the operating system.
class ZFile {
 public:
  ZFileLocation m_location;

  /// Copies and comparisons move data in chunks of this many bytes.
  static constexpr int k_chunk_size = 65536;

  ZFile(const ZFileLocation& location) : m_location(location) {}

  /// True when the entry exists, whatever it is. A location without a name tests its
  /// directory path (C:\photos for the directory \photos\).
  [[nodiscard]] static bool inq_exists(const ZFileLocation& location);
  /// What the system can say of the entry (asked as inq_exists asks): there, not there,
  /// or unknown when it could not be asked (a path longer than the system takes, a
  /// folder on the way that may not be searched, too many links, an error of the
  /// disk). inq_exists is false for both of the last two; only existence_missing means
  /// that nothing is there.
  enum existence_t { existence_present, existence_missing, existence_unknown };
  [[nodiscard]] static existence_t inq_existence(const ZFileLocation& location);
  [[nodiscard]] static bool inq_is_directory(const ZFileLocation& location);
  /// A regular file (links followed).
  [[nodiscard]] static bool inq_is_file(const ZFileLocation& location);
  /// True only when the file exists, is not a directory, opens for reading and no one
  /// else holds an exclusive lock on it. A snapshot: the answer may be stale at once.
  [[nodiscard]] static bool inq_is_readable(const ZFileLocation& location);
  /// The same for reading and writing.
  [[nodiscard]] static bool inq_is_writable(const ZFileLocation& location);
  /// Removes the file (never a directory); true on success.
  static bool delete_file(const ZFileLocation& location);
  /// Makes the last level of the location's directory; an existing directory is left as
  /// it is. Throws ZFileException (id 4) for an entirely empty location, and
  /// ZCrtErrorException when the directory cannot be made: a missing parent, or a file
  /// that stands at its path (the file is kept).
  static void create_directory(const ZFileLocation& location);
  /// Makes the last level of the location's directory, for its owner alone (0700). False
  /// when it cannot be made, also when anything stands there already: an existing
  /// directory is not private to this caller, whoever made it.
  static bool create_private_directory(const ZFileLocation& location);
  /// Removes the location's directory when it is empty; true on success.
  static bool remove_directory(const ZFileLocation& location);
  /// True when no other user can remove, rename or plant names in the location's
  /// directory: it is owned by this user or the administrator, and only its owner may
  /// write it or it carries the sticky bit. Names in any other directory can be swapped
  /// under their user between any two calls.
  [[nodiscard]] static bool inq_is_trusted_directory(const ZFileLocation& location);
  /// The location's path as the operating system takes it (here UTF-8 with "/" for
  /// every "\"), for a library that opens files by name, such as the camera SDK. Empty
  /// for an empty location, and for one whose texts are not well-formed UTF-16 (an
  /// unpaired surrogate): no file can be named by replacing it.
  [[nodiscard]] static ZString inq_system_path(const ZFileLocation& location);
  /// True when both locations name one existing file, under any names (links followed).
  [[nodiscard]] static bool inq_same_file(const ZFileLocation& a, const ZFileLocation& b);
  /// The size in bytes of the regular file at the location (links followed); -1 for
  /// anything else, and when it cannot be opened for reading.
  [[nodiscard]] static long long inq_size(const ZFileLocation& location);
  /// The bytes this user may still write in the file system of the location's
  /// directory; -1 when the system cannot say.
  [[nodiscard]] static long long inq_free_space(const ZFileLocation& location);

  [[nodiscard]] bool inq_exists() const { return inq_exists(m_location); }
  [[nodiscard]] bool inq_is_directory() const { return inq_is_directory(m_location); }
  [[nodiscard]] bool inq_is_file() const { return inq_is_file(m_location); }
  [[nodiscard]] bool inq_is_readable() const { return inq_is_readable(m_location); }
  [[nodiscard]] bool inq_is_writable() const { return inq_is_writable(m_location); }
  bool delete_file() const { return delete_file(m_location); }
  void create_directory() const { create_directory(m_location); }

  /// Renames the file to target, never replacing anything that stands there; on success
  /// this file then names target. False, changing nothing, on failure.
  bool rename_to(const ZFileLocation& target);
  /// Renames to target; with overwrite a file at target is replaced in the same atomic
  /// step, so a move that fails leaves both files as they were. Throws ZFileException
  /// (id 5, this file's unchanged location) when the move fails; true otherwise.
  bool move_to(const ZFileLocation& target, bool overwrite);
  /// Copies the bytes to a new file at target (owner-only permissions), replacing a file
  /// there. False, never throwing, when the copy fails: a missing or unreadable source
  /// leaves an existing target alone, a failed read or write leaves no target behind, and
  /// a target that is this very file (under any name) is refused untouched.
  bool copy_to(const ZFileLocation& target) const;
  /// Copies the bytes to a file created at target (owner-only permissions), never
  /// removing or replacing anything: false when anything stands at target, and then it
  /// stays as it was. Only a regular file is copied, and no more bytes than it held when it
  /// was opened, so a device or a file that keeps growing cannot fill the disk. A failed
  /// copy leaves no target behind.
  bool copy_to_new(const ZFileLocation& target) const;
  /// The same, refusing before a byte is written a source larger than max_size, or
  /// larger than what the target's file system has free for this user (when it can say).
  bool copy_to_new(const ZFileLocation& target, long long max_size) const;
  /// True when both files open and hold the same bytes.
  [[nodiscard]] bool inq_same_contents(const ZFileLocation& other) const;
};

/// A copy of a file that has no name while it is made: the system removes a file without
/// a name with its last descriptor, so a process killed during the copy leaves nothing
/// behind, whatever the file's size. It gets its one name with link_to, once complete.
/// Not every system can make one (Windows cannot, nor a file system without O_TMPFILE):
/// make then answers copy_unsupported, and a caller copies under a name instead
/// (ZFile::copy_to_new). Not copyable; one thread at a time.
class ZUnnamedCopy {
 public:
  enum copy_t { copy_made, copy_unsupported, copy_failed };

  ZUnnamedCopy() = default;
  /// An unnamed copy still held goes with it.
  ~ZUnnamedCopy();
  ZUnnamedCopy(const ZUnnamedCopy&) = delete;
  ZUnnamedCopy& operator=(const ZUnnamedCopy&) = delete;

  /// Copies the regular file at source, no more bytes than it held when it was opened,
  /// into a new file without a name in folder's directory (owner-only permissions). A
  /// source larger than max_size, or than what that file system has free for this user,
  /// is refused before a byte is written (copy_failed). copy_unsupported when no file
  /// without a name can be made or named there; copy_failed for every other failure.
  /// Nothing is left behind by either. A copy held from before is dropped first.
  copy_t make(const ZFileLocation& source, const ZFileLocation& folder, long long max_size);
  /// Gives the copy made the name target, in the same file system (never replacing
  /// anything that stands there), and lets it go: true once the name holds every byte.
  /// False otherwise, the copy then gone; also without a copy.
  bool link_to(const ZFileLocation& target);

 private:
  void drop();
  int m_fd = -1;
};

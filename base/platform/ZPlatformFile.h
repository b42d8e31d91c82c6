#pragma once
// The operating system's files and temporary directory, as the file classes need them.
// Every path is a library path text: zero-terminated UTF-16 with "\" as the separator,
// a null pointer taken as the empty text. It is handed to the system as UTF-8 with "/"
// in place of every "\". A text that is not well-formed UTF-16 (an unpaired surrogate)
// names no file: it is handed over as the empty text, so every call fails as for a
// missing name, and system_path answers the empty text.
// Nothing here throws or reports: failures are the answers documented per call, and
// interrupted system calls are retried.
//
// On Windows (windows/) the path text goes to the wide-character calls unit for unit,
// "\" kept, an unpaired surrogate too (Windows names files so); system_path answers the
// same text in UTF-8, "\" kept, and the empty text for one that is not well formed. Every descriptor is
// binary and not inherited. Where Windows' own means differ:
// - A file with the read-only attribute is never opened for writing, replaced by a
//   rename or deleted (answer false, errno EACCES), checked by the layer itself so that
//   Wine run as root behaves as Windows does. It can still be renamed.
// - probe_exclusive opens without sharing: it is false while any other handle is open
//   on the file, not only an exclusive one.
// - make_private_directory makes a new directory under its parent's access list (the
//   user's %TEMP% is the user's own); is_trusted_directory is true for any existing
//   directory that is not a reparse point (junction or symbolic link).
// - temp_directory is GetTempPathW (TMP, TEMP, the user profile, the Windows folder);
//   when that fails or does not fit, the Windows folder's "Temp\" (C:\Windows\Temp\),
//   and 0 only when that does not fit either.
// - is_same_file compares the volume serial number and the file index.

namespace zplatform {

// --- files -------------------------------------------------------------------------

/// The path as the system (and a library that opens files by name, such as the camera
/// SDK) takes it: UTF-8 with "/" for every "\", the empty text for an empty path and for
/// one that is not well-formed UTF-16 (never a replacement character). With
/// buffer null or size 0 nothing is written and the answer is the number of bytes
/// needed, terminator included. Otherwise writes the text and its terminator into
/// buffer and answers the bytes written; 0 when size is negative or too small (then
/// buffer holds the empty text when size > 0).
int system_path(const char16_t* path, char* buffer, int size);

/// Opens an existing file for reading. A descriptor, or -1 (missing, no permission, a
/// directory). Never blocks on a named pipe without a writer.
int open_read(const char16_t* path);

/// The size in bytes of the regular file open on fd; -1 for anything else (a device, a
/// pipe, a socket), whose length cannot be known in advance.
long long regular_file_size(int fd);

/// Creates a new file for writing, readable and writable by its owner only. Fails (-1)
/// when anything stands at the path, a symbolic link included: the caller removes an old
/// file first, so a name planted in between is refused instead of followed.
int create_new(const char16_t* path);

/// Creates a new file without a name in the folder, for writing, readable and writable
/// by its owner only: a process killed while it writes leaves nothing, as the file goes
/// with its last descriptor. link_unnamed gives it a name. -1 on failure, with
/// *unsupported true when this system or the folder's file system cannot make such a
/// file, or could not give it a name later (Windows, a file system without O_TMPFILE,
/// no /proc): a named file is the caller's way then.
int create_unnamed(const char16_t* folder, bool* unsupported);

/// Gives the file without a name open on fd (from create_unnamed) the name path, in the
/// same file system; anything standing at the path, a link included, makes it fail
/// untouched. The descriptor stays open.
bool link_unnamed(int fd, const char16_t* path);

/// The bytes this user may still write in the file system that holds the folder; -1
/// when the system cannot say.
long long free_space(const char16_t* folder);

/// Reads up to n bytes: the count read, 0 at the end, -1 on an error.
int read(int fd, void* buffer, int n);

/// Writes all n bytes, continuing short writes; false when any byte could not be written.
bool write_all(int fd, const void* buffer, int n);

/// Closes the descriptor; false when the system reports an error (for a file just
/// written, data may then be lost). The descriptor is gone either way.
bool close(int fd);

/// Removes a file (not a directory); true on success.
bool unlink(const char16_t* path);

/// Status bits of the entry at the path, following links. The kind values equal those
/// of the library's original platform, so callers may test them as plain bits.
constexpr unsigned int k_mode_directory = 0x4000;
constexpr unsigned int k_mode_regular = 0x8000;
/// True when the entry exists; *kind is then k_mode_directory, k_mode_regular or 0 for
/// any other kind.
bool file_status(const char16_t* path, unsigned int* kind);

/// What a status query (links followed) can say of a path: the entry is there; there is
/// none (the system says so: the name, or a folder on its way, is missing or not a
/// folder); or it could not be asked: a path longer than the system takes, too many
/// links, a folder on the way that may not be searched, an error of the disk. Only
/// missing is an answer that nothing is there.
enum class entry_state { present, missing, unknown };
entry_state inq_entry_state(const char16_t* path);

/// True when the path names the same file (device and inode, links followed) as the
/// open descriptor: the same file under another name counts.
bool is_same_file(int fd, const char16_t* path);

/// True when both paths name one existing file (device and inode, links followed).
bool is_same_file(const char16_t* a, const char16_t* b);

/// Renames, failing when anything stands at the target (it is never replaced).
bool rename_no_replace(const char16_t* from, const char16_t* to);

/// Renames, replacing a file at the target in one atomic step: on failure both entries
/// stay as they were. A directory at the target, or a target that is the source file
/// itself under another name, is refused.
bool rename_replace(const char16_t* from, const char16_t* to);

/// Makes one directory level (permissions 0777 less the umask); true on success, false
/// with the reason in last_error().
bool make_directory(const char16_t* path);

/// Makes one directory level that only its owner may enter (permissions 0700); false
/// when anything stands at the path already, with the reason in last_error().
bool make_private_directory(const char16_t* path);

/// Removes an empty directory; true on success.
bool remove_directory(const char16_t* path);

/// True when the path names a directory in which no other user can remove, rename or
/// plant a name of ours: owned by the caller or by the administrator, and either writable
/// by its owner alone or carrying the sticky bit (as /tmp does).
bool is_trusted_directory(const char16_t* path);

/// True when the file exists, is not a directory, opens with the access asked (read, or
/// read and write) and no one else holds an exclusive lock on it; nothing stays open.
bool probe_exclusive(const char16_t* path, bool write_access);

/// The system's error code of the last failed call (errno), read without changing it.
int last_error();

/// The system's text for an error code, zero-terminated in buffer; truncated to fit.
void error_text(int code, char* buffer, int size);

/// The temporary directory (TMPDIR when set and not empty, else /tmp) as a library path
/// text with a final "\". A TMPDIR that does not fit in units code units (terminator
/// included) is passed over for /tmp: a temporary file must never land in the caller's
/// current directory. So is one that is not UTF-8 or holds a "\", which no library text
/// could name: another folder would be used in its place. The number of units written before the terminator; 0 when not even
/// /tmp fits (nothing useful is written).
int temp_directory(char16_t* buffer, int units);

/// 32 bits from the system's random source; 0 when it has none to give at once.
unsigned int random_bits();

}  // namespace zplatform

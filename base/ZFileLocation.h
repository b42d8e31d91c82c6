#pragma once
#include "ZUString.h"

/// A file-system path held in three parts: the drive ("C:") or server ("\\srv"), the
/// directory ("\photos\"; rooted when it begins with "\") and the file name with its
/// extension. The separator is "\"; a "/" is turned into "\" wherever a whole path or a
/// directory is taken in. A plain value: copies are deep, nothing touches the disk.
/// A host hands locations over by layout, so this class holds its three strings and
/// nothing else, in this order.
class ZFileLocation {
 public:
  ZUString m_drive;
  ZUString m_directory;
  ZUString m_name;

  ZFileLocation() = default;
  /// Parses path; with is_directory the last component becomes part of the directory,
  /// whether or not the text ends with "\".
  ZFileLocation(const ZUString& path, bool is_directory);
  ZFileLocation(const ZFileLocation& other) = default;
  ZFileLocation& operator=(const ZFileLocation& other) = default;

  /// All three parts equal without regard to letter case.
  bool operator==(const ZFileLocation& other) const;
  bool operator!=(const ZFileLocation& other) const { return !(*this == other); }

  /// The full path text: drive, directory and name; only a server is followed by a
  /// "\" of its own when the directory lacks one.
  [[nodiscard]] ZUString inq_path() const;
  /// Drive and directory without the directory's final "\" (kept for the root: "C:\").
  [[nodiscard]] ZUString inq_directory_path() const;
  /// The name, " - ", then drive and directory as they stand.
  [[nodiscard]] ZUString inq_display_name() const;
  /// The name before its last "."; the whole name when it has none.
  [[nodiscard]] ZUString inq_base_name() const;
  /// The name from its last "." on, the dot included; empty without a dot.
  [[nodiscard]] ZUString inq_extension() const;
  /// The drive letter, or 0 for a server or no drive.
  [[nodiscard]] char16_t inq_drive_letter() const;
  /// The server name without its "\\", or empty text.
  [[nodiscard]] ZUString inq_server() const;
  [[nodiscard]] bool inq_is_empty() const;

  void set_drive_letter(char16_t letter);
  /// "\\" + server; an empty server empties the drive.
  void set_server(const ZUString& server);
  /// Takes the directory with "/" turned into "\" and a final "\" added when missing:
  /// an empty directory therefore becomes the root "\".
  void set_directory(const ZUString& directory);
  /// Stores the name unchanged: no separator conversion, no check.
  void set_name(const ZUString& name);
  /// Replaces the extension; "tif" and ".tif" give the same name, empty text removes it.
  void set_extension(const ZUString& extension);
  void remove_extension();
  void clear();
  /// Moves a non-empty name to the end of the directory.
  void name_to_directory();
  /// Makes the last directory component the name (the old name is replaced); nothing
  /// changes when the directory has no "\" before its last component.
  void directory_to_name();
  /// Replaces the directory by its parent; false, changing nothing, when there is none.
  /// A relative directory of several components becomes the root "\".
  bool to_parent_directory();
  /// Appends component and "\" to the directory as they stand.
  void add_directory(const ZUString& component);
  void append_tilde_to_name();
  void append_plus_to_name();
};

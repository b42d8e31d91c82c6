// Path texts of any shape into ZFileLocation and back. Beyond "no crash", the parser
// must give back, through inq_path, exactly the text it was given (slashes turned into
// backslashes), except where the text opens with two backslashes and no server name:
// that empty server is dropped. Every query and edit must keep the three parts in
// their forms.
//
// Input: the first byte picks the text form (bit 0: UTF-16 pairs, else bytes widened),
// the rest is the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZFileLocation.h"
#include "ZFuzzSupport.h"
#include "ZUString.h"

namespace {

const char16_t k_sep = u'\\';

std::u16string with_backslashes(std::u16string s) {
  for (char16_t& c : s)
    if (c == u'/') c = k_sep;
  return s;
}

// The composition rule, applied to the parts as they stand.
std::u16string compose(const std::u16string& drive, const std::u16string& dir) {
  std::u16string out = drive;
  if (!drive.empty() && drive[0] == k_sep && !dir.empty() && dir[0] != k_sep) out += k_sep;
  return out;
}

std::u16string composed(const ZFileLocation& l) {
  std::u16string dir = zfuzz_units(l.m_directory);
  return compose(zfuzz_units(l.m_drive), dir) + dir + zfuzz_units(l.m_name);
}

std::string show(const ZFileLocation& l) {
  return "drive '" + zfuzz_show(zfuzz_units(l.m_drive)) + "' directory '" +
         zfuzz_show(zfuzz_units(l.m_directory)) + "' name '" + zfuzz_show(zfuzz_units(l.m_name)) +
         "'";
}

// The forms every location made by the parser has.
void check_parts(const ZFileLocation& l, const std::string& context) {
  std::u16string drive = zfuzz_units(l.m_drive);
  std::u16string dir = zfuzz_units(l.m_directory);
  std::u16string name = zfuzz_units(l.m_name);
  bool letter = drive.size() == 2 && drive[1] == u':';
  bool server = drive.size() > 2 && drive[0] == k_sep && drive[1] == k_sep &&
                drive.find(k_sep, 2) == std::u16string::npos;
  ZFUZZ_CHECK(drive.empty() || letter || server, context << ": " << show(l));
  ZFUZZ_CHECK(dir.empty() || dir.back() == k_sep, context << ": " << show(l));
  ZFUZZ_CHECK(name.find(k_sep) == std::u16string::npos, context << ": " << show(l));
  ZFUZZ_CHECK(!(server && dir.empty() && !name.empty()), context << ": " << show(l));
}

void check_queries(const ZFileLocation& l, const std::string& context) {
  std::u16string drive = zfuzz_units(l.m_drive);
  std::u16string dir = zfuzz_units(l.m_directory);
  std::u16string name = zfuzz_units(l.m_name);

  std::u16string base = zfuzz_units(l.inq_base_name());
  std::u16string ext = zfuzz_units(l.inq_extension());
  ZFUZZ_CHECK(base + ext == name, context << ": base '" << zfuzz_show(base) << "' ext '"
                                          << zfuzz_show(ext) << "' of " << show(l));
  ZFUZZ_CHECK(ext.empty() || (ext[0] == u'.' && ext.find(u'.', 1) == std::u16string::npos),
              context << ": ext '" << zfuzz_show(ext) << "'");

  std::u16string dir_path =
      compose(drive, dir) +
      (dir.size() > 1 && dir.back() == k_sep ? dir.substr(0, dir.size() - 1) : dir);
  ZFUZZ_CHECK(zfuzz_units(l.inq_directory_path()) == dir_path,
              context << ": directory path '" << zfuzz_show(zfuzz_units(l.inq_directory_path()))
                      << "' of " << show(l));
  ZFUZZ_CHECK(zfuzz_units(l.inq_display_name()) == name + u" - " + drive + dir,
              context << ": display name of " << show(l));

  char16_t letter = l.inq_drive_letter();
  ZFUZZ_CHECK(letter == (drive.size() >= 2 && drive[1] == u':' ? drive[0] : 0),
              context << ": drive letter of " << show(l));
  std::u16string server = zfuzz_units(l.inq_server());
  bool is_server = drive.size() >= 2 && drive[0] == k_sep && drive[1] == k_sep;
  ZFUZZ_CHECK(server == (is_server ? drive.substr(2) : std::u16string()),
              context << ": server of " << show(l));
  ZFUZZ_CHECK(l.inq_is_empty() == (drive.empty() && dir.empty() && name.empty()),
              context << ": emptiness of " << show(l));
}

// Edits on copies: each must keep the parts in form and end.
void check_edits(const ZFileLocation& l, const std::u16string& piece) {
  std::u16string dir = zfuzz_units(l.m_directory);

  // directory_to_name and name_to_directory undo each other when a component moved.
  ZFileLocation moved(l);
  moved.directory_to_name();
  check_parts(moved, "directory_to_name");
  if (!zfuzz_units(moved.m_name).empty() && zfuzz_units(moved.m_directory) != dir) {
    moved.name_to_directory();
    ZFUZZ_CHECK(zfuzz_units(moved.m_directory) == dir, "name_to_directory after directory_to_name: "
                                                           << show(moved) << " from " << show(l));
    ZFUZZ_CHECK(zfuzz_units(moved.m_name).empty(), "name left: " << show(moved));
  }

  // to_parent_directory shortens the directory on every true answer, so it stops.
  ZFileLocation up(l);
  size_t steps = 0;
  for (size_t before = dir.size(); up.to_parent_directory(); ++steps) {
    std::u16string now = zfuzz_units(up.m_directory);
    ZFUZZ_CHECK(now.size() < before && !now.empty() && now.back() == k_sep,
                "to_parent_directory gave " << show(up) << " from " << show(l));
    ZFUZZ_CHECK(steps <= dir.size(), "to_parent_directory does not end: " << show(l));
    before = now.size();
  }
  ZFUZZ_CHECK(zfuzz_units(up.m_name) == zfuzz_units(l.m_name),
              "to_parent_directory changed the name: " << show(up));

  // An extension without a dot of its own becomes the name's extension.
  ZFileLocation renamed(l);
  ZUString extension(piece.c_str());
  renamed.set_extension(extension);
  std::u16string ext_text = piece;
  if (!ext_text.empty() && ext_text[0] != u'.') ext_text = u"." + ext_text;
  std::u16string base = zfuzz_units(l.inq_base_name());
  ZFUZZ_CHECK(
      zfuzz_units(renamed.m_name) == base + ext_text,
      "set_extension('" << zfuzz_show(piece) << "') gave " << show(renamed) << " from " << show(l));
  if (ext_text.find(u'.', 1) == std::u16string::npos)
    ZFUZZ_CHECK(zfuzz_units(renamed.inq_extension()) == ext_text,
                "extension after set_extension: " << show(renamed));
  renamed.remove_extension();
  renamed.append_tilde_to_name();
  renamed.append_plus_to_name();

  ZFileLocation edited(l);
  edited.add_directory(extension);
  edited.set_directory(extension);
  std::u16string set_dir = with_backslashes(piece);
  if (set_dir.empty() || set_dir.back() != k_sep) set_dir += k_sep;
  ZFUZZ_CHECK(zfuzz_units(edited.m_directory) == set_dir,
              "set_directory('" << zfuzz_show(piece) << "') gave " << show(edited));
  edited.set_server(extension);
  ZFUZZ_CHECK(zfuzz_units(edited.m_drive) == (piece.empty() ? u"" : u"\\\\" + piece),
              "set_server gave " << show(edited));
  ZFUZZ_CHECK(zfuzz_units(edited.inq_path()) == composed(edited),
              "composed after set_server: " << show(edited));
  edited.set_drive_letter(piece.empty() ? u'C' : piece[0]);
  edited.set_name(extension);
  ZFUZZ_CHECK(zfuzz_units(edited.inq_path()) == composed(edited),
              "composed after set_name: " << show(edited));
  (void)edited.inq_directory_path();
  edited.clear();
  ZFUZZ_CHECK(edited.inq_is_empty(), "clear left " << show(edited));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ztest::ZRecordedReports& reports = zfuzz_reports();
  if (size == 0) return 0;
  const std::u16string text = zfuzz_wide_text(data + 1, size - 1, data[0] & 1);
  const ZUString path(text.c_str());

  const ZFileLocation l(path, false);
  const std::string context = "'" + zfuzz_show(text) + "'";
  check_parts(l, context);

  // Composing follows its rule on any parts; for the text the parser took apart, it
  // gives that text back. Two shapes differ: an empty server is dropped, and a drive
  // "\:" passes for a server, so a relative directory after it gains a separator.
  std::u16string s = with_backslashes(text);
  ZFUZZ_CHECK(
      zfuzz_units(l.inq_path()) == composed(l),
      context << " composes to '" << zfuzz_show(zfuzz_units(l.inq_path())) << "', " << show(l));
  bool empty_server =
      s.size() >= 2 && s[0] == k_sep && s[1] == k_sep && (s.size() == 2 || s[2] == k_sep);
  bool colon_after_separator = s.size() >= 2 && s[0] == k_sep && s[1] == u':';
  if (!colon_after_separator) {
    std::u16string expected = empty_server ? s.substr(2) : s;
    ZFUZZ_CHECK(
        zfuzz_units(l.inq_path()) == expected,
        context << " composes to '" << zfuzz_show(zfuzz_units(l.inq_path())) << "', " << show(l));
  }
  check_queries(l, context);

  // As a directory: the name moves into the directory, with or without a final "\".
  const ZFileLocation d(path, true);
  check_parts(d, context + " as a directory");
  ZFUZZ_CHECK(zfuzz_units(d.m_name).empty(), context << " as a directory: " << show(d));
  if (!zfuzz_units(l.m_name).empty()) {
    const ZFileLocation d2(ZUString((text + u"\\").c_str()), true);
    ZFUZZ_CHECK(d2 == d, context << " as a directory: " << show(d) << " but with a final "
                                 << "backslash " << show(d2));
  }
  ZFUZZ_CHECK(
      zfuzz_units(d.m_directory) ==
          zfuzz_units(l.m_directory) +
              (zfuzz_units(l.m_name).empty() ? std::u16string() : zfuzz_units(l.m_name) + k_sep),
      context << " as a directory: " << show(d));
  ZFUZZ_CHECK(
      zfuzz_units(d.inq_path()) == composed(d),
      context << " as a directory composes to '" << zfuzz_show(zfuzz_units(d.inq_path())) << "'");

  // Copies are equal to the original, and a location equals itself in any case.
  ZFileLocation copy(l);
  ZFUZZ_CHECK(copy == l && !(copy != l), context << ": copy differs");
  copy = d;
  ZFUZZ_CHECK(copy == d, context << ": assigned copy differs");

  // The last path component of the text doubles as an extension or a name to set.
  size_t cut = s.find_last_of(k_sep);
  std::u16string piece = cut == std::u16string::npos ? s : s.substr(cut + 1);
  if (piece.size() > 16) piece.resize(16);
  check_edits(l, piece);
  check_edits(d, piece);

  ZFUZZ_CHECK(reports.inq_count() == 0,
              context << ": the library reported " << zfuzz_show(zfuzz_units(reports.m_reports.back())));
  return 0;
}

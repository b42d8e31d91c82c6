/* A GIMP 2.10 file-load plug-in: opens Canon raw photos (.cr2, .crw) through
 * libzraw. The library writes a 16-bit TIFF into a private temporary folder; GIMP's own
 * TIFF loader reads it, so the image is exactly the converter's, profile and
 * metadata included, and the temporary files go again whatever happens.
 *
 * The plug-in is linked against libzraw.so.1 and finds it through its run path (the
 * library folder of the prefix it is installed under, or bin/ of the build tree), as a
 * program of this project does: no search at run time, and a plug-in whose library is
 * missing does not start at all rather than half-work.
 */

#include <libgimp/gimp.h>

#include <glib/gstdio.h>
#include <string.h>

#include "zraw.h"

#define LOAD_PROC "file-zraw-load"

static void query(void);
static void run(const gchar* name, gint nparams, const GimpParam* param,
                gint* nreturn_vals, GimpParam** return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
  static const GimpParamDef load_args[] = {
      {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
      {GIMP_PDB_STRING, "filename", "The name of the file to load"},
      {GIMP_PDB_STRING, "raw-filename", "The name entered"},
  };
  static const GimpParamDef load_return_vals[] = {
      {GIMP_PDB_IMAGE, "image", "Output image"},
  };
  gimp_install_procedure(LOAD_PROC, "Loads Canon raw photos (.cr2, .crw) through libzraw",
                         "Converts the photo with libzraw into a 16-bit RGB TIFF and "
                         "opens that as a 16-bit image named after the raw file.",
                         "zraw maintainers", "zraw maintainers", "2027", "Canon raw photo",
                         NULL, GIMP_PLUGIN, G_N_ELEMENTS(load_args),
                         G_N_ELEMENTS(load_return_vals), load_args, load_return_vals);
  gimp_register_file_handler_mime(LOAD_PROC, "image/x-canon-cr2");
  /* CR2 is a TIFF whose 16-byte header goes on with "CR" and major version 2, CRW a
   * heap file with its own signature. GIMP takes the loader whose magic matches the
   * most bytes, before it looks at extensions, and other raw loaders claim .cr2 with
   * the CR2 header up to "CR": the whole of it, version included, is what wins. A
   * plain TIFF stays the TIFF loader's. */
  gimp_register_magic_load_handler(LOAD_PROC, "cr2,crw", "",
                                   "0,string,II*\\0\\020\\0\\0\\0CR\\002,"
                                   "0,string,II\\032\\0\\0\\0HEAPCCDR");
  /* On a tie the lower number wins; others are at 0. */
  gimp_register_file_handler_priority(LOAD_PROC, -1);
}

static GQuark zraw_error_quark(void) { return g_quark_from_static_string("file-zraw-error"); }

/* A location of a UTF-8 path: no drive, the directory up to and with its last "/", and
 * the name. False when the path is not UTF-8. */
static gboolean location_of(const char* path, zraw_location* location) {
  const char* slash = strrchr(path, '/');
  glong directory_length = slash ? (glong)(slash - path) + 1 : 0;
  location->drive = NULL;
  location->directory =
      directory_length ? g_utf8_to_utf16(path, directory_length, NULL, NULL, NULL) : NULL;
  location->name = g_utf8_to_utf16(path + directory_length, -1, NULL, NULL, NULL);
  return location->name && (directory_length == 0 || location->directory);
}

static void free_location(zraw_location* location) {
  g_free((gpointer)location->directory);
  g_free((gpointer)location->name);
}

/* The TIFF at tiff, opened by GIMP's TIFF loader as it is: non-interactively, so that no
 * question is asked and nothing is converted. -1 with *error when it fails. */
static gint32 load_tiff(const char* tiff, GError** error) {
  gint nvalues = 0;
  GimpParam* values = gimp_run_procedure("file-tiff-load", &nvalues, GIMP_PDB_INT32,
                                         GIMP_RUN_NONINTERACTIVE, GIMP_PDB_STRING, tiff,
                                         GIMP_PDB_STRING, tiff, GIMP_PDB_END);
  gint32 image = -1;
  if (nvalues >= 2 && values[0].data.d_status == GIMP_PDB_SUCCESS &&
      values[1].type == GIMP_PDB_IMAGE) {
    image = values[1].data.d_image;
  } else {
    const char* why = nvalues >= 2 && values[1].type == GIMP_PDB_STRING
                          ? values[1].data.d_string
                          : gimp_get_pdb_error();
    g_set_error(error, zraw_error_quark(), 0, "the converted picture could not be read: %s",
                why && *why ? why : "file-tiff-load failed");
  }
  gimp_destroy_params(values, nvalues);
  return image;
}

static gint32 load_image(const char* filename, GError** error) {
  zraw_location raw, tiff;
  if (!location_of(filename, &raw)) {
    free_location(&raw);
    g_set_error_literal(error, zraw_error_quark(), 0, "the file name is not valid UTF-8");
    return -1;
  }
  /* The TIFF is the user's photo: a folder of our own that no one else may enter, in
   * the temporary folder, never a name that another user could plant. */
  gchar* folder = g_dir_make_tmp("file-zraw-XXXXXX", error);
  if (!folder) {
    free_location(&raw);
    return -1;
  }
  gchar* tiff_path = g_build_filename(folder, "picture.tiff", NULL);
  gint32 image = -1;
  if (!location_of(tiff_path, &tiff)) {
    g_set_error_literal(error, zraw_error_quark(), 0,
                        "the temporary folder's name is not valid UTF-8");
  } else {
    gimp_progress_init_printf("Converting '%s'", gimp_filename_to_utf8(filename));
    int result = convert_raw_to_tiff(&raw, &tiff);
    if (result == zrawerr_ok) {
      image = load_tiff(tiff_path, error);
      if (image != -1) gimp_image_set_filename(image, filename);
    } else if (result == zrawerr_raw_missing) {
      g_set_error_literal(error, zraw_error_quark(), result, "raw file not found");
    } else if (result == zrawerr_not_converted) {
      g_set_error_literal(error, zraw_error_quark(), result,
                          "not a Canon raw file, or it could not be converted");
    } else {
      g_set_error(error, zraw_error_quark(), result, "the converter answered %d", result);
    }
    gimp_progress_end();
  }
  free_location(&tiff);
  free_location(&raw);
  g_unlink(tiff_path);
  g_rmdir(folder);
  g_free(tiff_path);
  g_free(folder);
  return image;
}

static void run(const gchar* name, gint nparams, const GimpParam* param,
                gint* nreturn_vals, GimpParam** return_vals) {
  static GimpParam values[2];
  static gchar* message;
  *nreturn_vals = 1;
  *return_vals = values;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  if (strcmp(name, LOAD_PROC) != 0 || nparams < 2 || !param[1].data.d_string) return;

  GError* error = NULL;
  gint32 image = load_image(param[1].data.d_string, &error);
  *nreturn_vals = 2;
  if (image != -1) {
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    values[1].type = GIMP_PDB_IMAGE;
    values[1].data.d_image = image;
  } else {
    /* The caller gets the cause: GIMP shows it after "Opening '...' failed", a script
     * sees it in the procedure's error. */
    g_free(message);
    message = g_strdup(error ? error->message : "the photo could not be loaded");
    g_clear_error(&error);
    values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = message;
  }
}

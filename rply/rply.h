/*
 * rply.h - reader for PLY polygon files (ASCII, binary little- and big-endian).
 *
 * Usage: ply_open, ply_read_header, one ply_set_read_cb per property of
 * interest, ply_read, ply_close. Between ply_read_header and ply_close the
 * header's elements and properties can be walked with ply_get_next_element
 * and ply_get_next_property. During ply_read the bound callbacks are
 * called once per value, in file order; inside a callback the argument
 * handle describes the current value.
 */
#ifndef RPLY_H
#define RPLY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct t_ply_ *p_ply;                   /* an open PLY file */
typedef struct t_ply_argument_ *p_ply_argument; /* the value a read callback receives */
typedef struct t_ply_property_ *p_ply_property; /* one declared property */
typedef struct t_ply_element_ *p_ply_element;   /* one declared element */

/* The type of a property: a scalar type, or PLY_LIST for a list. */
typedef enum e_ply_type {
  PLY_INT8, PLY_UINT8, PLY_INT16, PLY_UINT16, PLY_INT32, PLY_UINT32, PLY_FLOAT32, PLY_FLOAT64, PLY_LIST
} e_ply_type;

/* Error callback: receives one line of text (no trailing newline). */
typedef void (*p_ply_error_cb)(const char *message);

/* Read callback: called once per bound value; return 0 to abort ply_read. */
typedef int (*p_ply_read_cb)(p_ply_argument argument);

/*
 * ply_open - open a PLY file for reading and check its magic line.
 *   name:     path of the file.
 *   error_cb: receives each error message; NULL prints one line per error on
 *             standard error, naming the file (its whole path) and what is
 *             wrong.
 * Returns a handle, or NULL when the file cannot be opened or is no PLY file.
 * The handle is released by ply_close.
 */
p_ply ply_open(const char *name, p_ply_error_cb error_cb);

/*
 * ply_read_header - parse the header up to and including "end_header".
 * Element and property names may repeat; a binding by name finds the first
 * occurrence in header order. The declared counts are then checked against
 * the bytes after the header: the rest of a regular file, or what an input of
 * unknown size (a pipe or FIFO) delivers, read as it arrives until the
 * fewest bytes the counts allow are there or the input ends. Counts that
 * cannot fit do not fail the header: the data is then truncated, and
 * ply_read fails.
 * Returns 1 on success, 0 (after reporting the error) otherwise.
 */
int ply_read_header(p_ply ply);

/*
 * ply_set_read_cb - bind a callback to one property of one element (the
 * first of that name in each case).
 *   pdata, idata: user data handed back through ply_get_argument_user_data.
 * Returns the number of instances the header declares for the element, or 0
 * when the element or the property does not exist (nothing is bound then).
 * When the header declares more instances than the input can hold, the
 * number the input can hold at most, so that arrays sized by it never exceed
 * the data; ply_read then fails.
 */
long ply_set_read_cb(p_ply ply, const char *element_name, const char *property_name,
                     p_ply_read_cb read_cb, void *pdata, long idata);

/*
 * ply_read - read all data: for each element in header order, each instance,
 * each bound property, the callback once per value. For a list property the
 * callback first receives the length (value index -1), then each item
 * (value index 0 .. length-1). Reads no further than the declared data.
 * Returns 1 on success, 0 (after reporting the error) on a read error, on
 * data cut short (also when the header's counts did not fit, before any
 * callback) or when a callback returned 0.
 */
int ply_read(p_ply ply);

/* ply_get_argument_value - the current value, converted to double. */
double ply_get_argument_value(p_ply_argument argument);

/*
 * ply_get_argument_property - describe the current value. Any out-pointer may
 * be NULL. length is the list length (1 for a scalar property); value_index is
 * -1 for the length of a list, else the 0-based item index (0 for a scalar).
 * Returns 1.
 */
int ply_get_argument_property(p_ply_argument argument, p_ply_property *property,
                              long *length, long *value_index);

/* ply_get_argument_user_data - the pdata and idata given to ply_set_read_cb. Returns 1. */
int ply_get_argument_user_data(p_ply_argument argument, void **pdata, long *idata);

/*
 * ply_get_next_element - the element declared after last (the first one for
 * last NULL); NULL after the last element, or before ply_read_header has
 * succeeded. The handles stay valid until ply_close.
 */
p_ply_element ply_get_next_element(p_ply ply, p_ply_element last);

/* ply_get_element_info - the element's name and its declared number of
 * instances. Either out-pointer may be NULL. Returns 1, or 0 for a NULL
 * element. */
int ply_get_element_info(p_ply_element element, const char **name, long *ninstances);

/* ply_get_next_property - the property of element declared after last (the
 * first one for last NULL); NULL after the last one. */
p_ply_property ply_get_next_property(p_ply_element element, p_ply_property last);

/*
 * ply_get_property_info - describe a property. Any out-pointer may be NULL.
 *   type:        its scalar type, or PLY_LIST for a list;
 *   length_type: the type of a list's length (PLY_LIST for a scalar);
 *   value_type:  the type of a list's items, or of the scalar.
 * Returns 1, or 0 for a NULL property.
 */
int ply_get_property_info(p_ply_property property, const char **name, e_ply_type *type, e_ply_type *length_type,
                          e_ply_type *value_type);

/* ply_close - release the handle and close the file. Returns 1, or 0 if closing failed. */
int ply_close(p_ply ply);

#ifdef __cplusplus
}
#endif

#endif /* RPLY_H */

/*
 * rply.cpp - PLY reader: header parser and buffered ASCII / binary data reader.
 *
 * The file is read through one block buffer (1 MiB, less for a smaller file;
 * refilled and compacted as it drains). Binary values are decoded straight
 * from the buffer (memcpy and byte swap); instances that lie wholly in the
 * buffer go in one run per element, without per-value checks or type
 * dispatch; an instance larger than the buffer is decoded property by
 * property across refills. ASCII numbers are parsed in place in the buffer
 * with std::from_chars (locale-independent) or, for short integers, a digit
 * loop; a float beyond the range of its type becomes zero or infinity with its
 * sign, as C's conversion gives.
 * Before any data is read, the header's declared counts are checked against
 * the bytes the input holds: the size of a regular file, or, for an input of
 * unknown size (a pipe, a FIFO), what has arrived when the smallest data the
 * counts allow has arrived or the input has ended. Counts that do not fit
 * make ply_read fail (a truncated file) and are lowered, as ply_set_read_cb
 * returns them, to what the input can hold, so no caller allocates for data
 * that is not there. Nothing is read beyond the data the header declares, so
 * a writer that keeps a pipe open does not hold the reader.
 * Repeated element and property names are allowed, as the format allows
 * them; a name resolves to its first occurrence in header order.
 * Every failure produces exactly one message through report(); nothing is
 * allocated per value.
 */
#include "rply.h"
#include "rply_testing.h"
#include "terminal_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

/* ---- types ---------------------------------------------------------------- */

/* The scalar types; the order is that of the type table below. */
enum ply_type { T_INT8, T_UINT8, T_INT16, T_UINT16, T_INT32, T_UINT32, T_FLOAT32, T_FLOAT64, T_NONE };
/* ply_get_property_info hands the scalar types out as they are. */
static_assert((int)T_INT8 == PLY_INT8 && (int)T_UINT32 == PLY_UINT32 && (int)T_FLOAT64 == PLY_FLOAT64,
              "the scalar types are numbered as e_ply_type numbers them");

enum ply_format { F_ASCII, F_BINARY_LE, F_BINARY_BE };

struct t_ply_property_ {
  std::string name;
  ply_type type;        /* scalar type, or item type of a list */
  ply_type count_type;  /* list length type; T_NONE for a scalar property */
  p_ply_read_cb read_cb;
  void *pdata;
  long idata;
};

struct t_ply_element_ {
  std::string name;
  long ninstances;
  std::vector<t_ply_property_> properties;
};
typedef t_ply_element_ ply_element;

/* Written before every callback; the user data is read through the property. */
struct t_ply_argument_ {
  double value;
  long length;       /* list length; 1 for a scalar */
  long value_index;  /* -1 for a list length, else 0-based item index */
  p_ply_property property;
  const ply_element *element;
  long instance_index;  /* for messages; kept current only where an error can occur */
};

struct t_ply_ {
  FILE *fp;
  std::string name;
  p_ply_error_cb error_cb;
  ply_format format;
  int header_read;  /* ply_read_header succeeded */
  int data_read;    /* ply_read has been called */
  std::vector<ply_element> elements;
  /* Block buffer: valid bytes are buf[pos, end); buf[0] sits at file offset buf_offset. */
  unsigned char *buf;
  size_t cap, pos, end;
  long long buf_offset;
  int eof;       /* no more bytes will come */
  int io_errno;  /* errno of a failed read, 0 if none */
  long long file_size;  /* -1 while unknown (not a regular file, end not yet reached) */
  long line;     /* current line number, 1-based (header and ASCII data) */
  /* Set by ply_read_header when the declared counts do not fit in the input:
   * the message ply_read reports, and the bytes after the header. */
  std::string short_data;
  long long data_bytes;
  /* First occurrence of each element name, and of each property name within
   * its element (key: element index, a blank, the name; names hold no
   * blanks), so a binding finds its name in constant time. */
  std::unordered_map<std::string, size_t> element_at;
  std::unordered_map<std::string, size_t> property_at;
  t_ply_argument_ arg;
};

/* A bound scalar of a list-free element: its byte offset within an instance
 * and the decoder of its type. */
typedef double (*decoder)(const unsigned char *p);
struct bound_scalar {
  size_t offset;
  decoder decode;
  t_ply_property_ *property;
  p_ply_read_cb read_cb;
};

/* ---- helpers (declarations) ----------------------------------------------- */

static void report(p_ply ply, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static int fill(p_ply ply, size_t need);
static int next_line(p_ply ply, std::vector<std::string> &tokens, const char **why);
static std::string shown(const char *s, size_t n);
static std::string shown(const std::string &s) { return shown(s.data(), s.size()); }

/* ---- constants and settings ----------------------------------------------- */

static const size_t buffer_capacity = 1u << 20; /* bytes; also the longest header line / token */

/* Most bytes one refill asks for; 0 for no limit. Only tests change it. */
static size_t refill_limit = 0;

void ply_testing_set_refill_limit(size_t bytes) { refill_limit = bytes; }

/* White space separating ASCII tokens and header words. */
struct space_table {
  bool of[256];
  constexpr space_table() : of() {
    of[(unsigned char)' '] = of[(unsigned char)'\t'] = of[(unsigned char)'\n'] = true;
    of[(unsigned char)'\r'] = of[(unsigned char)'\v'] = of[(unsigned char)'\f'] = true;
  }
};
static constexpr space_table spaces;
static const bool *const is_space = spaces.of;

/* ---- binary decoding ------------------------------------------------------ */

/* Bytes of one binary value of type t. */
static constexpr size_t binary_size(ply_type t) {
  return t <= T_UINT8 ? 1 : t <= T_UINT16 ? 2 : t <= T_FLOAT32 ? 4 : 8;
}

template <typename U>
static inline U load_bytes(const unsigned char *p, bool swap) {
  U u;
  memcpy(&u, p, sizeof u);
  if (swap) {
    if constexpr (sizeof(U) == 2) u = __builtin_bswap16(u);
    if constexpr (sizeof(U) == 4) u = __builtin_bswap32(u);
    if constexpr (sizeof(U) == 8) u = __builtin_bswap64(u);
  }
  return u;
}

/* Load one binary value of type t at p, t fixed at compile time; swap reverses
 * the byte order. */
template <bool swap, ply_type t>
static inline double load(const unsigned char *p) {
  if constexpr (t == T_INT8) return (double)(int8_t)p[0];
  if constexpr (t == T_UINT8) return (double)p[0];
  if constexpr (t == T_INT16) return (double)(int16_t)load_bytes<uint16_t>(p, swap);
  if constexpr (t == T_UINT16) return (double)load_bytes<uint16_t>(p, swap);
  if constexpr (t == T_INT32) return (double)(int32_t)load_bytes<uint32_t>(p, swap);
  if constexpr (t == T_UINT32) return (double)load_bytes<uint32_t>(p, swap);
  if constexpr (t == T_FLOAT32) {
    uint32_t u = load_bytes<uint32_t>(p, swap);
    float f;
    memcpy(&f, &u, sizeof f);
    return (double)f;
  }
  if constexpr (t == T_FLOAT64) {
    uint64_t u = load_bytes<uint64_t>(p, swap);
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
  }
  return 0.0;
}

/* Decode a binary list length (an integer type, checked by the header parser)
 * at p. Kept as a switch, inlined into the loops that read lengths. */
template <bool swap>
static inline long long decode_count(ply_type t, const unsigned char *p) {
  switch (t) {
    case T_INT8: return (int8_t)p[0];
    case T_UINT8: return p[0];
    case T_INT16: return (int16_t)load_bytes<uint16_t>(p, swap);
    case T_UINT16: return load_bytes<uint16_t>(p, swap);
    case T_INT32: return (int32_t)load_bytes<uint32_t>(p, swap);
    default: return load_bytes<uint32_t>(p, swap);
  }
}

/* Deliver the length items of a list of type t stored at q (all in the
 * buffer); the argument's property and length are already set. Returns 0 when
 * the callback asks to stop. */
template <bool swap, ply_type t>
static int deliver_items(p_ply ply, p_ply_read_cb cb, long length, const unsigned char *q) {
  t_ply_argument_ &a = ply->arg;
  for (long k = 0; k < length; k++, q += binary_size(t)) {
    a.value_index = k;
    a.value = load<swap, t>(q);
    if (!cb(&a)) return 0;
  }
  return 1;
}

/* Deliver the bound scalars of count whole instances of size bytes at q. T is
 * the type all bound scalars share, so the loop carries no type dispatch, or
 * T_NONE when their types differ (each value through its decoder). The
 * argument's length and value index are already set (1 and 0). Returns 0 when
 * a callback asks to stop. */
template <bool swap, ply_type T>
static int deliver_instances(p_ply ply, const unsigned char *q, size_t count, size_t size,
                             const bound_scalar *bound, size_t nbound) {
  t_ply_argument_ &a = ply->arg;
  const bound_scalar *last = bound + nbound;
  for (size_t i = 0; i < count; i++, q += size)
    for (const bound_scalar *b = bound; b < last; b++) {
      a.property = b->property;
      a.value = T == T_NONE ? b->decode(q + b->offset) : load<swap, T>(q + b->offset);
      if (!b->read_cb(&a)) return 0;
    }
  return 1;
}

/* An element of one list property p with items of type t (the usual face
 * element): delivers instances from *i on while each lies wholly in the
 * buffer, keeping the read position in a register. Stops at the first
 * instance cut by the end of the buffer (or with a length the data cannot
 * hold) and leaves it to read_instance. Returns 0 only on abort. */
template <bool swap, ply_type t>
static int deliver_list_run(p_ply ply, const ply_element &e, const t_ply_property_ &p, long *i) {
  t_ply_argument_ &a = ply->arg;
  const p_ply_read_cb cb = p.read_cb;
  const ply_type count_type = p.count_type;
  const size_t count_size = binary_size(count_type), item_size = binary_size(t);
  const unsigned char *q = ply->buf + ply->pos, *const end = ply->buf + ply->end;
  const long n = e.ninstances;
  long k = *i;
  a.property = const_cast<t_ply_property_ *>(&p);
  for (; k < n; k++) {
    if ((size_t)(end - q) < count_size) break;
    const long long length = decode_count<swap>(count_type, q);
    if (length < 0 || (unsigned long long)length * item_size > (size_t)(end - q) - count_size) break;
    q += count_size;
    if (cb) {
      a.length = (long)length;
      a.value_index = -1;
      a.value = (double)length;
      if (!cb(&a)) return 0;
      for (long j = 0; j < length; j++) {
        a.value_index = j;
        a.value = load<swap, t>(q + (size_t)j * item_size);
        if (!cb(&a)) return 0;
      }
    }
    q += (size_t)length * item_size;
  }
  ply->pos = (size_t)(q - ply->buf);
  *i = k;
  return 1;
}

typedef int (*items_fn)(p_ply, p_ply_read_cb, long, const unsigned char *);
typedef int (*instances_fn)(p_ply, const unsigned char *, size_t, size_t, const bound_scalar *, size_t);
typedef int (*list_run_fn)(p_ply, const ply_element &, const t_ply_property_ &, long *);

/* ---- the type table ------------------------------------------------------- */

/* Everything that depends on a scalar type, in one place. The arrays of two
 * are indexed by swap: 0 when the file's byte order is the host's. */
struct scalar_type {
  const char *name;      /* as the header writes it */
  const char *old_name;  /* the older synonym, accepted too */
  size_t size;           /* bytes of one binary value */
  bool integer;
  long long min, max;    /* inclusive range of an integer type (ASCII range check) */
  decoder decode[2];               /* one binary value at p, as a double */
  items_fn items[2];               /* the items of a list held in the buffer */
  instances_fn instances[2];       /* runs of list-free instances whose bound scalars all have this type */
  list_run_fn list_run[2];         /* runs of instances of one list property with items of this type */
};

template <ply_type t>
static constexpr scalar_type describe(const char *name, const char *old_name, long long min, long long max) {
  return {name,
          old_name,
          binary_size(t),
          t < T_FLOAT32,
          min,
          max,
          {load<false, t>, load<true, t>},
          {deliver_items<false, t>, deliver_items<true, t>},
          {deliver_instances<false, t>, deliver_instances<true, t>},
          {deliver_list_run<false, t>, deliver_list_run<true, t>}};
}

static const scalar_type scalar_types[] = {
    describe<T_INT8>("int8", "char", INT8_MIN, INT8_MAX),
    describe<T_UINT8>("uint8", "uchar", 0, UINT8_MAX),
    describe<T_INT16>("int16", "short", INT16_MIN, INT16_MAX),
    describe<T_UINT16>("uint16", "ushort", 0, UINT16_MAX),
    describe<T_INT32>("int32", "int", INT32_MIN, INT32_MAX),
    describe<T_UINT32>("uint32", "uint", 0, UINT32_MAX),
    describe<T_FLOAT32>("float32", "float", 0, 0),
    describe<T_FLOAT64>("float64", "double", 0, 0),
};
static_assert(sizeof scalar_types / sizeof scalar_types[0] == T_NONE, "one table entry per scalar type");

static inline const scalar_type &type_of(ply_type t) { return scalar_types[t]; }

/* ---- error path ----------------------------------------------------------- */

/* Report one error: "ply: FILE: message" to the error callback, or as one line
 * on stderr. The file name, and every word from the file the message quotes
 * (passed through shown()), are written whole, by the escape of every echo
 * (terminal_text.h), so the message stays one line and cannot drive a
 * terminal; the rest of the message is the reader's own text. */
static void report(p_ply ply, const char *fmt, ...) {
  std::string message = "ply: " + shown(ply->name) + ": ";
  const size_t prefix = message.size();
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n > 0) {
    message.resize(prefix + (size_t)n + 1);
    vsnprintf(&message[prefix], (size_t)n + 1, fmt, again);
    message.resize(prefix + (size_t)n);
  }
  va_end(again);
  if (ply->error_cb)
    ply->error_cb(message.c_str());
  else
    fprintf(stderr, "%s\n", message.c_str());
}

static void append_to_string(const char *bytes, size_t n, void *to) { ((std::string *)to)->append(bytes, n); }

/* The n bytes at s as a message shows them (terminal_text.h), whole: a word
 * is at most a header line, which the buffer bounds (1 MiB). */
static std::string shown(const char *s, size_t n) {
  std::string out;
  terminal_text_to(s, n, 0, append_to_string, &out);
  return out;
}

/* ---- buffer --------------------------------------------------------------- */

/* Make at least `need` bytes (at most the buffer's capacity) available at
 * buf[pos]; returns 0 at end of file, on a read error (io_errno set) or when
 * need exceeds the capacity. Moves the unread bytes to the front first. Never
 * asks the file for 0 bytes, so a full buffer is not taken for end of file.
 * Reads with read(2), which returns what a pipe holds instead of waiting for
 * a full buffer, and stops as soon as `need` bytes are there. At the end of
 * the input its size becomes known. */
static int fill(p_ply ply, size_t need) {
  if (ply->pos > 0) {
    size_t left = ply->end - ply->pos;
    memmove(ply->buf, ply->buf + ply->pos, left);
    ply->buf_offset += (long long)ply->pos;
    ply->pos = 0;
    ply->end = left;
  }
  while (ply->end < need && ply->end < ply->cap && !ply->eof) {
    size_t room = ply->cap - ply->end;
    if (refill_limit && room > refill_limit) room = refill_limit;
    ssize_t got = read(fileno(ply->fp), ply->buf + ply->end, room);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      ply->end += (size_t)got;
      continue;
    }
    ply->eof = 1;
    if (got < 0)
      ply->io_errno = errno ? errno : EIO;
    else if (ply->file_size < 0)
      ply->file_size = ply->buf_offset + (long long)ply->end;
  }
  return ply->end >= need;
}

/* File offset of the next unread byte. */
static long long offset_of(p_ply ply) { return ply->buf_offset + (long long)ply->pos; }

/* Bytes between the read position and the end of the file; -1 if unknown. */
static long long bytes_left(p_ply ply) {
  if (ply->file_size < 0) return -1;
  long long left = ply->file_size - offset_of(ply);
  return left < 0 ? 0 : left;
}

/* a + b and a * b on non-negative values, saturating at LLONG_MAX. */
static long long sat_add(long long a, long long b) {
  long long r;
  return __builtin_add_overflow(a, b, &r) ? LLONG_MAX : r;
}
static long long sat_mul(long long a, long long b) {
  long long r;
  return __builtin_mul_overflow(a, b, &r) ? LLONG_MAX : r;
}

/* Make `need` bytes (any number) available at buf[pos], growing the buffer
 * as the bytes arrive; returns 0 at the end of the input, on a read error
 * (io_errno set) or when memory runs out (out_of_memory set). The memory
 * taken is what the input has delivered. */
static int fill_growing(p_ply ply, long long need, int *out_of_memory) {
  fill(ply, 0); /* compacts: the unread bytes start at buf[0] */
  while ((long long)ply->end < need && !ply->eof) {
    if (ply->end == ply->cap) {
      size_t bigger = ply->cap <= SIZE_MAX / 2 ? ply->cap * 2 : 0;
      unsigned char *grown = bigger ? (unsigned char *)realloc(ply->buf, bigger) : nullptr;
      if (!grown) {
        *out_of_memory = 1;
        return 0;
      }
      ply->buf = grown;
      ply->cap = bigger;
    }
    fill(ply, need < (long long)ply->cap ? (size_t)need : ply->cap);
  }
  return (long long)ply->end >= need;
}

/* ---- header --------------------------------------------------------------- */

/* Read the next header line (LF or CRLF ended) and split it into words at
 * white space. Returns 1 with tokens set, 0 with *why describing the failure. */
static int next_line(p_ply ply, std::vector<std::string> &tokens, const char **why) {
  tokens.clear();
  size_t scanned = 0;  /* bytes after pos known to hold no newline */
  const unsigned char *nl;
  for (;;) {
    nl = (const unsigned char *)memchr(ply->buf + ply->pos + scanned, '\n', ply->end - ply->pos - scanned);
    if (nl) break;
    scanned = ply->end - ply->pos;
    if (scanned >= ply->cap) {
      *why = "header line too long";
      return 0;
    }
    if (!fill(ply, scanned + 1)) {
      *why = ply->io_errno ? strerror(ply->io_errno) : "unexpected end of file in header";
      return 0;
    }
  }
  const char *s = (const char *)ply->buf + ply->pos;
  size_t n = (size_t)((const char *)nl - s);
  if (memchr(s, '\0', n)) {
    *why = "NUL byte in header";
    return 0;
  }
  ply->pos += n + 1;
  ply->line++;
  if (n > 0 && s[n - 1] == '\r') n--;
  size_t i = 0;
  while (i < n) {
    while (i < n && is_space[(unsigned char)s[i]]) i++;
    size_t start = i;
    while (i < n && !is_space[(unsigned char)s[i]]) i++;
    if (i > start) tokens.emplace_back(s + start, i - start);
  }
  return 1;
}

static ply_type parse_type(const std::string &word) {
  for (int t = 0; t < (int)T_NONE; t++)
    if (word == scalar_types[t].name || word == scalar_types[t].old_name) return (ply_type)t;
  return T_NONE;
}

/* The key of property_at: the element's index, a blank, the property name. */
static std::string property_key(size_t element, const std::string &name) {
  return std::to_string(element) + ' ' + name;
}

/* The first element of that name, and its index; nullptr if there is none. */
static ply_element *find_element(p_ply ply, const char *name, size_t *index) {
  auto it = ply->element_at.find(name);
  if (it == ply->element_at.end()) return nullptr;
  *index = it->second;
  return &ply->elements[it->second];
}

/* The first property of that name in element number index; nullptr if none. */
static t_ply_property_ *find_property(p_ply ply, size_t index, const char *name) {
  auto it = ply->property_at.find(property_key(index, name));
  return it == ply->property_at.end() ? nullptr : &ply->elements[index].properties[it->second];
}

/* Smallest number of bytes one instance of e can occupy in the data section:
 * binary, the scalar sizes plus the list length sizes (lists may be empty);
 * ASCII, one byte per scalar value and per list length. */
static long long min_instance_bytes(p_ply ply, const ply_element &e) {
  long long bytes = 0;
  for (const t_ply_property_ &p : e.properties) {
    if (ply->format == F_ASCII)
      bytes += 1;
    else
      bytes += (long long)type_of(p.count_type != T_NONE ? p.count_type : p.type).size;
  }
  return bytes;
}

/* The fewest bytes the data of all declared instances can occupy. */
static long long min_data_bytes(p_ply ply) {
  long long total = 0;
  for (const ply_element &e : ply->elements) total = sat_add(total, sat_mul(e.ninstances, min_instance_bytes(ply, e)));
  return total;
}

/* Check the declared instances against the bytes after the header. For an
 * input of unknown size, wait only until the fewest bytes the counts allow
 * have arrived, or the input ends (then its size is known). Counts that
 * cannot fit leave the message of a truncated file in short_data, for
 * ply_read. Memory that runs out while a pipe's bytes are held makes the data
 * unreadable in the same way: short_data tells why, the buffer is released
 * and the counts become 0, so the header stands and ply_read fails, as for a
 * file whose data cannot be read. Returns 0 only on a read error
 * (reported). */
static int check_counts_fit(p_ply ply) {
  const long long need = min_data_bytes(ply);
  int out_of_memory = 0;
  if (ply->file_size < 0 && !fill_growing(ply, need, &out_of_memory)) {
    if (out_of_memory) {
      char what[160];
      snprintf(what, sizeof what, "out of memory holding %zu bytes of data read ahead (the counts need at least %lld)",
               ply->end, need);
      ply->short_data = what;
      ply->data_bytes = 0;
      free(ply->buf);
      ply->buf = nullptr;
      ply->cap = ply->pos = ply->end = 0;
      ply->eof = 1;
      return 1;
    }
    if (ply->io_errno) {
      report(ply, "read error: %s", strerror(ply->io_errno));
      return 0;
    }
  }
  long long left = bytes_left(ply);
  if (left < 0) return 1; /* the fewest bytes needed have arrived */
  ply->data_bytes = left;
  if (need <= left) return 1;
  /* The first element whose instances no longer fit, for the message. */
  long long total = 0;
  for (const ply_element &e : ply->elements) {
    total = sat_add(total, sat_mul(e.ninstances, min_instance_bytes(ply, e)));
    if (total > left) {
      char counts[160];
      snprintf(counts, sizeof counts, "' declares %ld instances, more than the %lld bytes of data can hold",
               e.ninstances, left);
      ply->short_data = "element '" + shown(e.name) + counts;
      return 1;
    }
  }
  return 1;
}

/* What the header parser carries from line to line. */
struct header_state {
  bool have_format;
};

/* What a keyword's parser made of its line. */
enum line_result { LINE_BAD, LINE_OK, LINE_END };

/* One parser per header keyword: t is the line's words (t[0] the keyword).
 * Each reports its own failure (naming the line) and returns LINE_BAD. */
typedef line_result (*keyword_parser)(p_ply ply, const std::vector<std::string> &t, header_state &st);

/* "comment ..." and "obj_info ...": any words, ignored. */
static line_result parse_comment_line(p_ply, const std::vector<std::string> &, header_state &) { return LINE_OK; }

/* "format ascii|binary_little_endian|binary_big_endian 1.0": sets the data
 * encoding. Exactly one per header; the element, property and end_header lines
 * must come after it. */
static line_result parse_format_line(p_ply ply, const std::vector<std::string> &t, header_state &st) {
  if (st.have_format) {
    report(ply, "line %ld: second format line", ply->line);
    return LINE_BAD;
  }
  if (t.size() != 3) {
    report(ply, "line %ld: malformed format line", ply->line);
    return LINE_BAD;
  }
  if (t[1] == "ascii")
    ply->format = F_ASCII;
  else if (t[1] == "binary_little_endian")
    ply->format = F_BINARY_LE;
  else if (t[1] == "binary_big_endian")
    ply->format = F_BINARY_BE;
  else {
    report(ply, "line %ld: unknown format '%s'", ply->line, shown(t[1]).c_str());
    return LINE_BAD;
  }
  if (t[2] != "1.0") {
    report(ply, "line %ld: unsupported format version '%s'", ply->line,
           shown(t[2]).c_str());
    return LINE_BAD;
  }
  st.have_format = true;
  return LINE_OK;
}

/* "element NAME COUNT": starts a new element of COUNT instances, a decimal
 * number from 0 to LONG_MAX. A NAME used before is allowed; bindings find the
 * first element of that name. */
static line_result parse_element_line(p_ply ply, const std::vector<std::string> &t, header_state &) {
  if (t.size() != 3) {
    report(ply, "line %ld: malformed element line", ply->line);
    return LINE_BAD;
  }
  const std::string &count = t[2];
  long n = 0;
  auto r = std::from_chars(count.data(), count.data() + count.size(), n);
  if (r.ptr != count.data() + count.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    report(ply, "line %ld: malformed element line: count '%s' is not a number", ply->line,
           shown(count).c_str());
    return LINE_BAD;
  }
  if (r.ec == std::errc::result_out_of_range) {
    report(ply, "line %ld: element count '%s' does not fit", ply->line,
           shown(count).c_str());
    return LINE_BAD;
  }
  if (n < 0) {
    report(ply, "line %ld: negative element count %ld", ply->line, n);
    return LINE_BAD;
  }
  ply->element_at.emplace(t[1], ply->elements.size()); /* keeps the first */
  ply->elements.push_back(ply_element{t[1], n, {}});
  return LINE_OK;
}

/* "property TYPE NAME" or "property list COUNT_TYPE ITEM_TYPE NAME": adds a
 * scalar or list property to the last element. The types are the eight
 * scalar types by either name; COUNT_TYPE must be an integer type. A NAME
 * the element has already is allowed; bindings find its first property of
 * that name. */
static line_result parse_property_line(p_ply ply, const std::vector<std::string> &t, header_state &) {
  if (ply->elements.empty()) {
    report(ply, "line %ld: property before any element", ply->line);
    return LINE_BAD;
  }
  t_ply_property_ p{std::string(), T_NONE, T_NONE, nullptr, nullptr, 0};
  size_t type_at = 1, name_at = 2;
  if (t.size() >= 2 && t[1] == "list") {
    if (t.size() != 5) {
      report(ply, "line %ld: malformed list property line", ply->line);
      return LINE_BAD;
    }
    p.count_type = parse_type(t[2]);
    if (p.count_type == T_NONE) {
      report(ply, "line %ld: unknown property type '%s'", ply->line, shown(t[2]).c_str());
      return LINE_BAD;
    }
    if (!type_of(p.count_type).integer) {
      report(ply, "line %ld: list length type '%s' is not an integer type", ply->line, t[2].c_str());
      return LINE_BAD;
    }
    type_at = 3;
    name_at = 4;
  } else if (t.size() != 3) {
    report(ply, "line %ld: malformed property line", ply->line);
    return LINE_BAD;
  }
  p.type = parse_type(t[type_at]);
  if (p.type == T_NONE) {
    report(ply, "line %ld: unknown property type '%s'", ply->line,
           shown(t[type_at]).c_str());
    return LINE_BAD;
  }
  p.name = t[name_at];
  ply_element &e = ply->elements.back();
  ply->property_at.emplace(property_key(ply->elements.size() - 1, p.name), e.properties.size()); /* keeps the first */
  e.properties.push_back(p);
  return LINE_OK;
}

/* "end_header", alone on its line: the header's last line. */
static line_result parse_end_header_line(p_ply ply, const std::vector<std::string> &t, header_state &) {
  if (t.size() != 1) {
    report(ply, "line %ld: malformed end_header line", ply->line);
    return LINE_BAD;
  }
  return LINE_END;
}

/* The header keywords; after_format marks those that need the format line first. */
static const struct {
  const char *word;
  bool after_format;
  keyword_parser parse;
} keywords[] = {
    {"comment", false, parse_comment_line},  {"obj_info", false, parse_comment_line},
    {"format", false, parse_format_line},    {"element", true, parse_element_line},
    {"property", true, parse_property_line}, {"end_header", true, parse_end_header_line},
};

/* ---- public: open / header ------------------------------------------------ */

p_ply ply_open(const char *name, p_ply_error_cb error_cb) {
  p_ply ply = new t_ply_();
  ply->fp = nullptr;
  ply->name = name ? name : "(null)";
  ply->error_cb = error_cb;
  ply->format = F_ASCII;
  ply->header_read = ply->data_read = 0;
  ply->buf = nullptr;
  ply->cap = ply->pos = ply->end = 0;
  ply->buf_offset = 0;
  ply->eof = 0;
  ply->io_errno = 0;
  ply->file_size = -1;
  ply->line = 0;
  ply->data_bytes = -1;
  ply->arg = t_ply_argument_();

  ply->fp = name ? fopen(name, "rb") : nullptr;
  if (!ply->fp) {
    report(ply, "cannot open: %s", name ? strerror(errno) : "no file name");
    delete ply;
    return nullptr;
  }
  struct stat st;
  if (fstat(fileno(ply->fp), &st) == 0 && S_ISREG(st.st_mode)) ply->file_size = (long long)st.st_size;
  /* A small file needs no full-size buffer; +1 lets fill() see end of file. */
  ply->cap = buffer_capacity;
  if (ply->file_size >= 0 && ply->file_size + 1 < (long long)ply->cap) ply->cap = (size_t)ply->file_size + 1;
  ply->buf = (unsigned char *)malloc(ply->cap);
  if (!ply->buf) {
    report(ply, "out of memory");
    fclose(ply->fp);
    delete ply;
    return nullptr;
  }

  std::vector<std::string> tokens;
  const char *why = nullptr;
  if (!next_line(ply, tokens, &why) || tokens.size() != 1 || tokens[0] != "ply") {
    if (ply->io_errno)
      report(ply, "read error: %s", strerror(ply->io_errno));
    else
      report(ply, "not a PLY file (no 'ply' magic line)");
    ply_close(ply);
    return nullptr;
  }
  return ply;
}

int ply_read_header(p_ply ply) {
  if (!ply) return 0;
  if (ply->header_read || ply->line != 1) {
    report(ply, "header already read");
    return 0;
  }
  header_state st;
  st.have_format = false;
  std::vector<std::string> t;
  const char *why = nullptr;
  for (;;) {
    if (!next_line(ply, t, &why)) {
      if (ply->io_errno)
        report(ply, "read error: %s", why);
      else
        report(ply, "line %ld: %s", ply->line + 1, why); /* the line that could not be read */
      return 0;
    }
    if (t.empty()) continue;
    const std::string &key = t[0];
    size_t k = 0;
    while (k < sizeof keywords / sizeof keywords[0] && key != keywords[k].word) k++;
    if (k == sizeof keywords / sizeof keywords[0]) {
      report(ply, "line %ld: unknown keyword '%s'", ply->line, shown(key).c_str());
      return 0;
    }
    if (keywords[k].after_format && !st.have_format) {
      report(ply, "line %ld: '%s' before the format line", ply->line, keywords[k].word);
      return 0;
    }
    line_result r = keywords[k].parse(ply, t, st);
    if (r == LINE_BAD) return 0;
    if (r == LINE_END) break;
  }
  if (!check_counts_fit(ply)) return 0;
  ply->line++; /* ASCII data starts on the line after end_header */
  ply->header_read = 1;
  return 1;
}

long ply_set_read_cb(p_ply ply, const char *element_name, const char *property_name, p_ply_read_cb read_cb,
                     void *pdata, long idata) {
  if (!ply || !ply->header_read || !element_name || !property_name) return 0;
  size_t index = 0;
  ply_element *e = find_element(ply, element_name, &index);
  if (!e) return 0;
  t_ply_property_ *p = find_property(ply, index, property_name);
  if (!p) return 0;
  p->read_cb = read_cb;
  p->pdata = pdata;
  p->idata = idata;
  if (ply->short_data.empty()) return e->ninstances;
  /* A truncated input: no more instances than its bytes can hold. */
  const long long most = ply->data_bytes / min_instance_bytes(ply, *e);
  return most < e->ninstances ? (long)most : e->ninstances;
}

/* ---- data: shared --------------------------------------------------------- */

/* Report a data error at the current value, naming element, instance and property
 * (and for ASCII the line, unless the error is the end of the file). */
static void data_error(p_ply ply, const char *what, bool at_line = true) {
  const t_ply_argument_ &a = ply->arg;
  char where[64] = "";
  if (ply->format == F_ASCII && at_line) snprintf(where, sizeof where, "line %ld: ", ply->line);
  report(ply, "%selement '%s' instance %ld, property '%s': %s", where, shown(a.element->name).c_str(),
         a.instance_index, shown(a.property->name).c_str(), what);
}

static void eof_error(p_ply ply) {
  if (ply->io_errno) {
    char what[128];
    snprintf(what, sizeof what, "read error: %s", strerror(ply->io_errno));
    data_error(ply, what, false);
  } else {
    data_error(ply, "unexpected end of file", false);
  }
}

/* Hand one value to the property's callback; returns 0 if it asks to stop. */
static inline int deliver(p_ply ply, const t_ply_property_ &p, long length, long value_index, double value) {
  t_ply_argument_ &a = ply->arg;
  a.length = length;
  a.value_index = value_index;
  a.value = value;
  return p.read_cb(&a);
}

/* Refuse a list length that is negative or cannot fit in the data left. An
 * input of unknown size is first read up to the list's fewest bytes (at most
 * a buffer): if it ends before, its size is known and the list is judged as
 * in a regular file of the same bytes. */
static int check_list_length(p_ply ply, double length, size_t min_item_bytes) {
  if (length < 0) {
    char what[96];
    snprintf(what, sizeof what, "negative list length %.0f", length);
    data_error(ply, what);
    return 0;
  }
  if (ply->file_size < 0) {
    const double need = length * (double)min_item_bytes;
    fill(ply, need < (double)ply->cap ? (size_t)need : ply->cap);
  }
  long long left = bytes_left(ply);
  if (length > (double)LONG_MAX || (left >= 0 && length > (double)left / (double)min_item_bytes)) {
    char what[128];
    if (left >= 0)
      snprintf(what, sizeof what, "list length %.0f exceeds the %lld bytes left", length, left);
    else
      snprintf(what, sizeof what, "list length %.0f is too large", length);
    data_error(ply, what);
    return 0;
  }
  return 1;
}

/* ---- data: binary --------------------------------------------------------- */

/* Skip n bytes of data; 0 at end of file (reported). */
static int skip_bytes(p_ply ply, unsigned long long n) {
  while (n > 0) {
    size_t avail = ply->end - ply->pos;
    if (avail == 0) {
      if (!fill(ply, 1)) {
        eof_error(ply);
        return 0;
      }
      continue;
    }
    size_t step = n < avail ? (size_t)n : avail;
    ply->pos += step;
    n -= step;
  }
  return 1;
}

/* Read one instance of e property by property, refilling the buffer as needed
 * (so an instance of any size is read); a value cut by the end of the file is
 * reported at its property. Returns 0 on error (reported) or abort. */
template <bool swap>
static int read_instance(p_ply ply, const ply_element &e) {
  t_ply_argument_ &a = ply->arg;
  for (const t_ply_property_ &p : e.properties) {
    a.property = const_cast<t_ply_property_ *>(&p);
    const bool list = p.count_type != T_NONE;
    const scalar_type &item = type_of(p.type);
    const size_t size = list ? type_of(p.count_type).size : item.size;
    if (ply->end - ply->pos < size && !fill(ply, size)) {
      eof_error(ply);
      return 0;
    }
    const unsigned char *q = ply->buf + ply->pos;
    ply->pos += size;
    if (!list) {
      if (p.read_cb && !deliver(ply, p, 1, 0, item.decode[swap](q))) return 0;
      continue;
    }
    const size_t item_size = item.size;
    long long length = decode_count<swap>(p.count_type, q);
    const bool in_buffer = length >= 0 && (unsigned long long)length * item_size <= ply->end - ply->pos;
    if (!in_buffer && !check_list_length(ply, (double)length, item_size)) return 0;
    if (!p.read_cb) {
      if (!skip_bytes(ply, (unsigned long long)length * item_size)) return 0;
      continue;
    }
    if (!deliver(ply, p, (long)length, -1, (double)length)) return 0;
    if (in_buffer) {
      q = ply->buf + ply->pos;
      ply->pos += (size_t)length * item_size;
      if (!item.items[swap](ply, p.read_cb, (long)length, q)) return 0;
      continue;
    }
    for (long k = 0; k < length; k++) {
      if (ply->end - ply->pos < item_size && !fill(ply, item_size)) {
        eof_error(ply);
        return 0;
      }
      q = ply->buf + ply->pos;
      ply->pos += item_size;
      if (!deliver(ply, p, (long)length, k, item.decode[swap](q))) return 0;
    }
  }
  return 1;
}

/* A list-free element, whose instances all take size bytes: the instances
 * wholly in the buffer are delivered in one run without buffer checks; an
 * instance cut by the end of the buffer is read after a refill, and one cut
 * by the end of the file, or larger than the buffer, property by property
 * (to report where the file ends, or across refills). */
template <bool swap>
static int read_fixed_element(p_ply ply, const ply_element &e, size_t size) {
  std::vector<bound_scalar> bound;
  size_t offset = 0;
  ply_type common = T_NONE;
  for (const t_ply_property_ &p : e.properties) {
    if (p.read_cb) {
      common = bound.empty() || common == p.type ? p.type : T_NONE;
      bound.push_back({offset, type_of(p.type).decode[swap], const_cast<t_ply_property_ *>(&p), p.read_cb});
    }
    offset += type_of(p.type).size;
  }
  const instances_fn deliver_run =
      common == T_NONE ? deliver_instances<swap, T_NONE> : type_of(common).instances[swap];
  t_ply_argument_ &a = ply->arg;
  long i = 0;
  while (i < e.ninstances) {
    size_t whole = (ply->end - ply->pos) / size;
    if (whole == 0) {
      if (fill(ply, size)) continue; /* fails for an instance larger than the buffer */
      a.instance_index = i;
      if (!read_instance<swap>(ply, e)) return 0;
      i++;
      continue;
    }
    if (whole > (unsigned long)(e.ninstances - i)) whole = (size_t)(e.ninstances - i);
    const unsigned char *q = ply->buf + ply->pos;
    ply->pos += whole * size;
    i += (long)whole;
    a.length = 1;
    a.value_index = 0;
    if (!bound.empty() && !deliver_run(ply, q, whole, size, bound.data(), bound.size())) return 0;
  }
  return 1;
}

/* Bytes of one instance of e when it has no list properties, else 0. */
static size_t fixed_instance_size(const ply_element &e) {
  size_t size = 0;
  for (const t_ply_property_ &p : e.properties) {
    if (p.count_type != T_NONE) return 0;
    size += type_of(p.type).size;
  }
  return size;
}

/* Returns 1 when all instances were read, 0 on error (reported) or abort. */
template <bool swap>
static int read_binary_element(p_ply ply, const ply_element &e) {
  const size_t fixed = fixed_instance_size(e);
  if (fixed) return read_fixed_element<swap>(ply, e, fixed);
  const list_run_fn run = e.properties.size() == 1 ? type_of(e.properties[0].type).list_run[swap] : nullptr;
  for (long i = 0; i < e.ninstances; i++) {
    if (run) {
      if (!run(ply, e, e.properties[0], &i)) return 0;
      if (i == e.ninstances) break;
    }
    ply->arg.instance_index = i;
    if (!read_instance<swap>(ply, e)) return 0;
  }
  return 1;
}

/* ---- data: ASCII ---------------------------------------------------------- */

/* Move to the next non-white-space byte, counting lines. Returns 0 at end of
 * file (reported). */
static int skip_space(p_ply ply) {
  for (;;) {
    const unsigned char *b = ply->buf;
    size_t i = ply->pos, end = ply->end;
    while (i < end && is_space[b[i]]) {
      if (b[i] == '\n') ply->line++;
      i++;
    }
    ply->pos = i;
    if (i < end) return 1;
    if (!fill(ply, 1)) {
      eof_error(ply);
      return 0;
    }
  }
}

static inline bool is_digit(char c) { return (unsigned)(c - '0') < 10u; }

/* The value of a decimal number [p, last), as std::from_chars matched it, that
 * lies beyond the range of double: zero with the number's sign when it is
 * below 1 in magnitude (underflow), infinity with its sign otherwise
 * (overflow), as C's conversion gives. Only numbers that round to zero or
 * overflow come here, so the decimal exponent of the first non-zero digit
 * tells the two apart. */
static double beyond_double(const char *p, const char *last) {
  const bool negative = p < last && *p == '-';
  if (negative) p++;
  long long lead = 0; /* decimal exponent of the first non-zero digit, before the exponent part */
  bool nonzero = false;
  for (; p < last && is_digit(*p); p++) {
    if (nonzero)
      lead++;
    else if (*p != '0')
      nonzero = true;
  }
  if (p < last && *p == '.')
    for (p++; p < last && is_digit(*p); p++)
      if (!nonzero) {
        lead--;
        nonzero = *p != '0';
      }
  long long exponent = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    p++;
    const bool below = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) p++;
    for (; p < last && is_digit(*p); p++)
      if (exponent < 1000000000000LL) exponent = exponent * 10 + (*p - '0'); /* saturates far beyond any range */
    if (below) exponent = -exponent;
  }
  const double magnitude = lead + exponent < 0 ? 0.0 : HUGE_VAL;
  return negative ? -magnitude : magnitude;
}

/* std::from_chars for a double, with numbers beyond its range taken as C's
 * conversion takes them (see beyond_double) instead of refused. */
static std::from_chars_result parse_double(const char *first, const char *last, double *v) {
  auto r = std::from_chars(first, last, *v);
  if (r.ec == std::errc::result_out_of_range) {
    *v = beyond_double(first, r.ptr);
    r.ec = std::errc();
  }
  return r;
}

/* Parse a number of type t from [first, last); *stop is where parsing ended.
 * Integers may be signed and must lie in the type's range; floats take decimal
 * and exponent notation, nan and inf. A float32 is rounded to single precision
 * directly; one beyond the float range goes through double to single
 * precision (so it becomes zero or infinity with its sign); a float64 beyond
 * the double range becomes zero or infinity likewise. Returns false when no
 * valid number starts there. */
static bool parse_number(ply_type t, const char *first, const char *last, const char **stop, double *v) {
  if (last - first > 1 && first[0] == '+' && first[1] != '-' && first[1] != '+') first++;
  if (t == T_FLOAT32) {
    float f = 0;
    auto r = std::from_chars(first, last, f);
    *stop = r.ptr;
    if (r.ec == std::errc::result_out_of_range) {
      double d = 0;
      auto rd = parse_double(first, last, &d);
      *stop = rd.ptr;
      *v = (double)(float)d;
      return rd.ec == std::errc();
    }
    *v = (double)f;
    return r.ec == std::errc();
  }
  if (t == T_FLOAT64) {
    auto r = parse_double(first, last, v);
    *stop = r.ptr;
    return r.ec == std::errc();
  }
  /* Up to 18 digits cannot overflow; longer digit runs go to std::from_chars. */
  const char *p = first;
  bool negative = p < last && *p == '-';
  if (negative) p++;
  const char *digits = p;
  long long k = 0;
  while (p < last && p - digits < 18 && is_digit(*p)) k = k * 10 + (*p++ - '0');
  if (p < last && p - digits == 18 && is_digit(*p)) {
    auto r = std::from_chars(first, last, k);
    *stop = r.ptr;
    if (r.ec != std::errc()) return false;
  } else {
    *stop = p;
    if (p == digits) return false;
    if (negative) k = -k;
  }
  *v = (double)k;
  return k >= type_of(t).min && k <= type_of(t).max;
}

/* Read one ASCII value of type t into *v; 0 on error (reported). The number is
 * parsed in place in the buffer and must end at white space or the end of the
 * file; a number cut by the end of the buffer is parsed again after a refill. */
static int ascii_value(p_ply ply, ply_type t, double *v) {
  if (!skip_space(ply)) return 0;
  for (;;) {
    const char *s = (const char *)ply->buf + ply->pos, *e = (const char *)ply->buf + ply->end;
    const char *stop = s;
    bool ok = parse_number(t, s, e, &stop, v);
    bool ends = stop < e ? is_space[(unsigned char)*stop] : ply->eof;
    if (ok && ends && stop > s) {
      ply->pos += (size_t)(stop - s);
      return 1;
    }
    size_t n = 0, avail = (size_t)(e - s);
    while (n < avail && !is_space[(unsigned char)s[n]]) n++;
    if (n == avail && !ply->eof) {
      if (avail >= ply->cap) {
        data_error(ply, "number too long");
        return 0;
      }
      fill(ply, avail + 1);
      continue;
    }
    const std::string what = "'" + shown(s, n) + "' is not a valid " + type_of(t).name;
    data_error(ply, what.c_str());
    return 0;
  }
}

static int read_ascii_element(p_ply ply, const ply_element &e) {
  t_ply_argument_ &a = ply->arg;
  for (long i = 0; i < e.ninstances; i++) {
    a.instance_index = i;
    for (const t_ply_property_ &p : e.properties) {
      a.property = const_cast<t_ply_property_ *>(&p);
      double v;
      if (p.count_type == T_NONE) {
        if (!ascii_value(ply, p.type, &v)) return 0;
        if (p.read_cb && !deliver(ply, p, 1, 0, v)) return 0;
        continue;
      }
      if (!ascii_value(ply, p.count_type, &v)) return 0;
      /* Each item takes at least one byte, so a length within the buffer always fits. */
      if (!(v >= 0 && v <= (double)(ply->end - ply->pos)) && !check_list_length(ply, v, 1)) return 0;
      long length = (long)v;
      if (p.read_cb && !deliver(ply, p, length, -1, v)) return 0;
      for (long k = 0; k < length; k++) {
        if (!ascii_value(ply, p.type, &v)) return 0;
        if (p.read_cb && !deliver(ply, p, length, k, v)) return 0;
      }
    }
  }
  return 1;
}

/* ---- public: data --------------------------------------------------------- */

int ply_read(p_ply ply) {
  if (!ply) return 0;
  if (!ply->header_read || ply->data_read) {
    report(ply, ply->data_read ? "data already read" : "header not read");
    return 0;
  }
  ply->data_read = 1;
  if (!ply->short_data.empty()) {
    report(ply, "%s", ply->short_data.c_str());
    return 0;
  }
  const bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  for (const ply_element &e : ply->elements) {
    if (e.properties.empty()) continue; /* instances without properties occupy no bytes */
    ply->arg.element = &e;
    int ok;
    if (ply->format == F_ASCII)
      ok = read_ascii_element(ply, e);
    else if ((ply->format == F_BINARY_LE) == host_little)
      ok = read_binary_element<false>(ply, e);
    else
      ok = read_binary_element<true>(ply, e);
    if (!ok) return 0;
  }
  return 1;
}

double ply_get_argument_value(p_ply_argument argument) { return argument ? argument->value : 0.0; }

int ply_get_argument_property(p_ply_argument argument, p_ply_property *property, long *length, long *value_index) {
  if (!argument) return 0;
  if (property) *property = argument->property;
  if (length) *length = argument->length;
  if (value_index) *value_index = argument->value_index;
  return 1;
}

int ply_get_argument_user_data(p_ply_argument argument, void **pdata, long *idata) {
  if (!argument) return 0;
  if (pdata) *pdata = argument->property ? argument->property->pdata : nullptr;
  if (idata) *idata = argument->property ? argument->property->idata : 0;
  return 1;
}

/* ---- header contents ------------------------------------------------------ */

p_ply_element ply_get_next_element(p_ply ply, p_ply_element last) {
  if (!ply || !ply->header_read || ply->elements.empty()) return nullptr;
  if (!last) return &ply->elements.front();
  const size_t next = (size_t)(last - ply->elements.data()) + 1;
  return next < ply->elements.size() ? &ply->elements[next] : nullptr;
}

int ply_get_element_info(p_ply_element element, const char **name, long *ninstances) {
  if (!element) return 0;
  if (name) *name = element->name.c_str();
  if (ninstances) *ninstances = element->ninstances;
  return 1;
}

p_ply_property ply_get_next_property(p_ply_element element, p_ply_property last) {
  if (!element || element->properties.empty()) return nullptr;
  if (!last) return &element->properties.front();
  const size_t next = (size_t)(last - element->properties.data()) + 1;
  return next < element->properties.size() ? &element->properties[next] : nullptr;
}

int ply_get_property_info(p_ply_property property, const char **name, e_ply_type *type, e_ply_type *length_type,
                          e_ply_type *value_type) {
  if (!property) return 0;
  const bool list = property->count_type != T_NONE;
  if (name) *name = property->name.c_str();
  if (type) *type = list ? PLY_LIST : (e_ply_type)property->type;
  if (length_type) *length_type = list ? (e_ply_type)property->count_type : PLY_LIST;
  if (value_type) *value_type = (e_ply_type)property->type;
  return 1;
}

int ply_close(p_ply ply) {
  if (!ply) return 0;
  int ok = 1;
  if (ply->fp && fclose(ply->fp) != 0) {
    report(ply, "close failed: %s", strerror(errno));
    ok = 0;
  }
  free(ply->buf);
  delete ply;
  return ok;
}

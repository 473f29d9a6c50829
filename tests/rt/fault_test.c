/* fault_test.c: every fault of the runtime header, its exact stderr line and the abort, in the
   language the header was compiled for (built once in French, once with KIV_EN). */
#include "rt_test.h"

#include <signal.h>

#ifdef KIV_EN
#define TEXT(fr, en) en
#else
/* Expands to a bare string literal, so it joins with the literals beside it: "kiv: p.kv:4:9: "
   TEXT(...) "\n" becomes a single constant at compile time. */
#define TEXT(fr, en) fr
#endif

static kiv_arena arena;
/* Gives slices a non-null pointer. Several cases claim lengths far beyond these four ints, so they
   rely on the fault coming before any element is touched. */
static int dummy[4];

static void f_fault_at(void) { kiv_fault("a.kv:1:2", "boum"); }
static void f_fault_empty_at(void) { kiv_fault("", "boum"); }
static void f_fault_null_at(void) { kiv_fault(0, "boum"); }
/* The abort must still happen here, with nothing printed at all, not even the position. */
static void f_fault_null_msg(void) { kiv_fault("a.kv:1:2", 0); }
static void f_ptr(void) { (void)kiv_ptr("p.kv:4:9", 0); }
static void f_div(void) { (void)kiv_div("d.kv:2:7", 5, 0); }
static void f_mod(void) { (void)kiv_mod("d.kv:2:8", 5, 0); }
/* The smallest dividend must not divert the zero divisor from its usual message. */
static void f_div_min(void) { (void)kiv_div("d.kv:2:9", INTPTR_MIN, 0); }
static void f_index_empty(void) { (void)kiv_index("i.kv:1:1", 0, 0); }
static void f_index_neg(void) { (void)kiv_index("i.kv:1:2", 3, -1); }
/* Valid indices for length 3 are 0 to 2, so 3 is the first one past the end. */
static void f_index_end(void) { (void)kiv_index("i.kv:1:3", 3, 3); }
/* Length 3 over an array of four: a bound of 4 is wrong for the slice even though the array
   reaches that far. */
static kiv_slice three(void) { return (kiv_slice){dummy, 3, 0}; }
/* Both bounds lie within 0..3, so only their order can cause the fault. */
static void f_window_lo_hi(void) { (void)kiv_window("w.kv:1:1", three(), 2, 1, 4); }
static void f_window_neg(void) { (void)kiv_window("w.kv:1:2", three(), -1, 2, 4); }
static void f_window_end(void) { (void)kiv_window("w.kv:1:3", three(), 0, 4, 4); }
static void f_make_neg_n(void) { (void)kiv_make("m.kv:1:1", &arena, -1, 8); }
static void f_make_neg_sz(void) { (void)kiv_make("m.kv:1:2", &arena, 1, -8); }
/* The byte count of 2^62 ints does not fit a size_t. */
static void f_make_overflow(void) { (void)kiv_make("main.kv:3:15", &arena, 4611686018427387904, 8); }
static void f_make_null(void) { (void)kiv_make("m.kv:1:3", 0, 1, 8); }
/* With one-byte elements the count fits a size_t, so the request fails for want of memory and not
   in the multiplication. */
static void f_make_huge(void) { (void)kiv_make("m.kv:1:4", &arena, INTPTR_MAX / 2, 1); }
static void f_alloc_null(void) { (void)kiv_alloc("a.kv:1:1", 0, 8); }
/* Only 8 bytes remain below SIZE_MAX, so adding the chunk header wraps the sum. */
static void f_take_overflow(void) { (void)kiv_take_z("t.kv:1:1", 0, SIZE_MAX - 8, 1); }
/* Half of SIZE_MAX leaves ample room for the header, so the sum is valid and malloc itself has to
   refuse it. */
static void f_take_malloc(void) { (void)kiv_take_z("t.kv:1:2", 0, SIZE_MAX / 2, 1); }
/* SIZE_MAX is 2 * INTPTR_MAX + 1, so a factor of 2 would still fit and 3 is the smallest that
   overflows. */
static void f_span(void) { (void)kiv_span("s.kv:1:1", INTPTR_MAX, 3); }
static void f_append_neg_n(void) { (void)kiv_append("p.kv:1:1", &arena, (kiv_slice){0, -1, 0}, 0, 8); }
static void f_append_neg_sz(void) { (void)kiv_append("p.kv:1:2", &arena, (kiv_slice){0, 0, 0}, 0, -1); }
static void f_append_null(void) { (void)kiv_append("p.kv:1:3", 0, (kiv_slice){0, 0, 0}, 0, 8); }
/* Neither of the next two reads the slice's memory: the checks come first. */
static void f_append_max(void) { (void)kiv_append("p.kv:1:4", &arena, (kiv_slice){dummy, INTPTR_MAX, &arena}, 0, 1); }
/* One more element still fits the length type, but with 64-bit pointers the bytes do not: 2^62
   elements of 4 bytes make 2^64, one more than SIZE_MAX. */
static void f_append_span(void) { (void)kiv_append("p.kv:1:5", &arena, (kiv_slice){dummy, INTPTR_MAX / 2, &arena}, 0, 4); }
static void f_bytes_neg(void) { (void)kiv_bytes("b.kv:1:1", &arena, (kiv_slice){dummy, -2, 0}); }
static void f_chan_neg_n(void) { (void)kiv_chan_open("c.kv:1:1", -1, 8, 0); }
static void f_chan_neg_sz(void) { (void)kiv_chan_open("c.kv:1:2", 1, -8, 0); }
static void f_chan_overflow(void) { (void)kiv_chan_open("c.kv:1:3", INTPTR_MAX, 16, 0); }
/* The control case: a valid division must return, leaving stderr empty and the exit status 0. */
static void f_none(void) { (void)kiv_div("d.kv:1:1", 1, 1); }

typedef struct fault_row {
    const char *name;
    void (*fn)(void);
    const char *want; /* whole stderr; NULL: the child must exit normally */
} fault_row;

/* Null arenas, overflowing sizes and failed allocations all share this text, so the position in
   each row is what ties a message to its call. */
#define EXH TEXT("arène épuisée", "arena exhausted")
#define NEG TEXT("taille négative", "negative size")

static const fault_row rows[] = {
    {"fault with position", f_fault_at, "kiv: a.kv:1:2: boum\n"},
    {"fault with empty position", f_fault_empty_at, "kiv: boum\n"},
    {"fault without position", f_fault_null_at, "kiv: boum\n"},
    {"fault without message", f_fault_null_msg, ""},
    {"null pointer", f_ptr, "kiv: p.kv:4:9: " TEXT("pointeur nul", "null pointer") "\n"},
    {"division by zero", f_div, "kiv: d.kv:2:7: " TEXT("division par zéro", "division by zero") "\n"},
    {"remainder by zero", f_mod, "kiv: d.kv:2:8: " TEXT("division par zéro", "division by zero") "\n"},
    {"smallest by zero", f_div_min, "kiv: d.kv:2:9: " TEXT("division par zéro", "division by zero") "\n"},
    {"index of empty", f_index_empty, "kiv: i.kv:1:1: " TEXT("indice hors table", "index out of range") "\n"},
    {"negative index", f_index_neg, "kiv: i.kv:1:2: " TEXT("indice hors table", "index out of range") "\n"},
    {"index at length", f_index_end, "kiv: i.kv:1:3: " TEXT("indice hors table", "index out of range") "\n"},
    {"window lo above hi", f_window_lo_hi, "kiv: w.kv:1:1: " TEXT("borne hors tranche", "bound out of range") "\n"},
    {"window negative lo", f_window_neg, "kiv: w.kv:1:2: " TEXT("borne hors tranche", "bound out of range") "\n"},
    {"window beyond length", f_window_end, "kiv: w.kv:1:3: " TEXT("borne hors tranche", "bound out of range") "\n"},
    {"make negative count", f_make_neg_n, "kiv: m.kv:1:1: " NEG "\n"},
    {"make negative size", f_make_neg_sz, "kiv: m.kv:1:2: " NEG "\n"},
    {"make overflows size_t", f_make_overflow, "kiv: main.kv:3:15: " EXH "\n"},
    {"make on null arena", f_make_null, "kiv: m.kv:1:3: " EXH "\n"},
    {"make beyond memory", f_make_huge, "kiv: m.kv:1:4: " EXH "\n"},
    {"alloc on null arena", f_alloc_null, "kiv: a.kv:1:1: " EXH "\n"},
    {"chunk header overflows", f_take_overflow, "kiv: t.kv:1:1: " EXH "\n"},
    {"chunk malloc fails", f_take_malloc, "kiv: t.kv:1:2: " EXH "\n"},
    {"span overflows", f_span, "kiv: s.kv:1:1: " EXH "\n"},
    {"append negative length", f_append_neg_n, "kiv: p.kv:1:1: " NEG "\n"},
    {"append negative size", f_append_neg_sz, "kiv: p.kv:1:2: " NEG "\n"},
    {"append on null arena", f_append_null, "kiv: p.kv:1:3: " EXH "\n"},
    {"append to largest length", f_append_max, "kiv: p.kv:1:4: " EXH "\n"},
    {"append size overflows", f_append_span, "kiv: p.kv:1:5: " EXH "\n"},
    {"bytes negative length", f_bytes_neg, "kiv: b.kv:1:1: " NEG "\n"},
    {"channel negative count", f_chan_neg_n, "kiv: c.kv:1:1: " NEG "\n"},
    {"channel negative size", f_chan_neg_sz, "kiv: c.kv:1:2: " NEG "\n"},
    {"channel ring overflows", f_chan_overflow, "kiv: c.kv:1:3: " EXH "\n"},
    {"no fault", f_none, 0},
};

/* Runs each row through rt_run_child and compares how it ended and what it wrote. A mismatch is
   counted in rt_failures and the loop goes on, so one run reports every bad row. */
static void test_faults(void) {
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        char out[512];
        int status = 0;
        rt_run_child(rows[i].fn, out, sizeof(out), &status);
        /* A null want differs from an empty one: "fault without message" has "" and so still has
           to abort. */
        if (rows[i].want == 0) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out[0] != 0) {
                fprintf(stderr, "%s: expected a normal end, got status %d and \"%s\"\n", rows[i].name, status, out);
                rt_failures++;
            }
            continue;
        }
        /* WTERMSIG means something only once WIFSIGNALED holds, hence the order. Another signal,
           such as a segmentation fault, fails the row too. */
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGABRT) {
            fprintf(stderr, "%s: expected an abort, got status %d\n", rows[i].name, status);
            rt_failures++;
        }
        /* Checked even after a wrong status, so one row can add two failures. The match is exact:
           extra output or a missing newline fails. */
        if (strcmp(out, rows[i].want) != 0) {
            fprintf(stderr, "%s: stderr \"%s\", want \"%s\"\n", rows[i].name, out, rows[i].want);
            rt_failures++;
        }
    }
}

static const rt_case cases[] = {
    {"faults", test_faults},
};

RT_MAIN(cases)

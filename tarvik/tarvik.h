/* The C interface of the knowledge base: for hosts built with any compiler
 * and for programs in other languages. Plain C (C89), usable from C++.
 *
 * A knowledge base is opened from its three files and used through an
 * opaque handle, tarvik_kb. Every call returns a status (TARVIK_OK or one
 * of the codes below); after a failure tarvik_last_error gives a sentence
 * saying why. Results are records the library allocates and the caller
 * frees with the one free function named at each. Nothing is thrown across
 * this interface and the library keeps no state of its own beyond the
 * handles.
 *
 * Text. Every string passed in or handed out is UTF-8. The files hold code
 * page 936 (GBK); text is converted at this interface only. A string that
 * code page 936 cannot hold (an emoji, a character of another script) is
 * refused with TARVIK_REFUSED and a message naming the character, before
 * anything is read or changed. Bytes of a file that are no code page 936
 * text come out written as \xNN (and a backslash then as \\). Paths are
 * UTF-8 too and are converted to code page 936 as the library's files
 * are named.
 *
 * Threads. A handle belongs to the thread that opened it: call every
 * function taking it on that thread (the library's windows and the
 * completion of the background load live there); on any other thread they
 * return TARVIK_BAD_INPUT and change nothing (tarvik_close too must run on
 * it). Different handles may be used on different threads at once; only
 * the background load's worker runs beside them, and it touches nothing
 * but the web knowledge base it parses. tarvik_check, tarvik_status_text and
 * the free functions may be called on any thread.
 */
#ifndef TARVIK_TARVIK_H
#define TARVIK_TARVIK_H

#include <stddef.h>

#if defined(_WIN32)
#  if defined(TARVIK_C_BUILD)
#    define TARVIK_C_API __declspec(dllexport)
#  else
#    define TARVIK_C_API __declspec(dllimport)
#  endif
#else
#  define TARVIK_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ------------------------------------------------------------ */
#define TARVIK_OK 0
#define TARVIK_NOT_FOUND 1      /* no such service, entry or definition */
#define TARVIK_NOT_SUPPORTED 2  /* found nowhere while the web knowledge base is loaded */
#define TARVIK_REFUSED 3        /* text code page 936 lacks, a value the format cannot store,
                                   a definition or download the library refuses */
#define TARVIK_BAD_INPUT 4      /* a null or invalid argument, text that is not UTF-8 */
#define TARVIK_FILE 5           /* a file did not load or save, or is locked by another */
#define TARVIK_NO_MEMORY 6      /* memory ran out; nothing was changed */
#define TARVIK_TIMEOUT 7        /* the time limit passed first */
#define TARVIK_BUSY 8           /* the web knowledge base is still being loaded */
#define TARVIK_NETWORK 9        /* a download failed */
#define TARVIK_NOT_AVAILABLE 10 /* not part of this build (sync without the sync library) */

/* A short English name of a status ("ok", "not found", ...); never null.
 * Any thread. */
TARVIK_C_API const char* tarvik_status_text(int status);

/* ---- Opening and closing ------------------------------------------------- */
typedef struct tarvik_kb tarvik_kb;

/* Opens the index (index_path) with its auth record and entries and the
 * local knowledge base (local_path); web_path names the web knowledge base,
 * which is not read until tarvik_load_web. On TARVIK_OK *kb is an open
 * handle. On any other status but TARVIK_NO_MEMORY and TARVIK_BAD_INPUT *kb
 * is a handle that is not open: tarvik_last_error says why, tarvik_check
 * may look at the files, every other call refuses it with TARVIK_BAD_INPUT;
 * close it with tarvik_close. With TARVIK_NO_MEMORY or TARVIK_BAD_INPUT
 * (a null argument) *kb is null. TARVIK_FILE: a file did not load, or the
 * index has no auth line. The calling thread becomes the handle's thread. */
TARVIK_C_API int tarvik_open(const char* index_path, const char* local_path, const char* web_path,
                             tarvik_kb** kb);

/* Stops a background load still running (waiting for it to end), drops its
 * completion, and frees the handle and what it holds. Records handed out
 * stay valid until they are freed. Null is ignored, and so is a call on a
 * thread other than the handle's (the handle stays open there). Not from
 * inside the completion callback. */
TARVIK_C_API void tarvik_close(tarvik_kb* kb);

/* The message of the last call on kb that failed, UTF-8; "" when the last
 * call succeeded. Valid until the next call on kb. "" for null. */
TARVIK_C_API const char* tarvik_last_error(const tarvik_kb* kb);

/* ---- The web knowledge base ----------------------------------------------
 * Loading the web knowledge base reads the index and the local knowledge
 * base again (as tarvik_open did), parses the web knowledge base on a
 * worker thread at idle priority and then, on the handle's thread,
 * re-imports every index entry whose version there differs (the refresh).
 * Once it has loaded, tarvik_get imports services the index does not know
 * and reports TARVIK_NOT_SUPPORTED for those found nowhere. While it loads,
 * every call but the web ones works; tarvik_load_web, tarvik_load_web_async,
 * tarvik_refresh and tarvik_sync return TARVIK_BUSY. */

/* Called when a background load has been completed: status TARVIK_OK when
 * the web knowledge base loaded and every outdated entry was re-imported;
 * TARVIK_FILE when it did not load or parse (tarvik_last_error says why)
 * or, as TARVIK_REFUSED, when it loaded but an entry was not re-imported.
 * Runs on the handle's thread, inside tarvik_run_pending or, on Windows,
 * inside the host's own message loop when that dispatches the thread's
 * messages. It may call any function on kb but tarvik_close. */
typedef void (*tarvik_loaded_fn)(tarvik_kb* kb, int status, void* user);

/* Loads as above and waits at most timeout_ms milliseconds (0: do not wait)
 * for the completion, dispatching the thread's messages meanwhile. Returns
 * the completion's status (see tarvik_loaded_fn); TARVIK_TIMEOUT when the
 * time passed first: the load goes on and is completed by a later
 * tarvik_run_pending (or the host's message loop); TARVIK_FILE, with the
 * handle no longer open, when the index or the local knowledge base no
 * longer loads. */
TARVIK_C_API int tarvik_load_web(tarvik_kb* kb, unsigned long timeout_ms);

/* Starts a load as above and returns at once; done (may be null) is called
 * with user when it completes. TARVIK_OK when started. */
TARVIK_C_API int tarvik_load_web_async(tarvik_kb* kb, tarvik_loaded_fn done, void* user);

/* Runs the library's pending work on the calling thread (the handle's):
 * dispatches the thread's messages, waiting at most timeout_ms milliseconds
 * (0: only what is queued) until a background load has been completed.
 * A POSIX host calls it from its own loop (or when it wants the result);
 * a Windows host whose thread runs a message loop need not call it. The
 * result is TARVIK_OK when no load is pending any more, TARVIK_TIMEOUT
 * when one still is. */
TARVIK_C_API int tarvik_run_pending(tarvik_kb* kb, unsigned long timeout_ms);

/* The web knowledge base's state: 1 not (yet) loaded or still loading,
 * 0 loaded and parsed, -1 its load failed. 1 for a handle not open. */
TARVIK_C_API int tarvik_web_state(const tarvik_kb* kb);

/* Re-imports every index entry whose version in the loaded web knowledge
 * base differs. TARVIK_OK when each was; TARVIK_REFUSED or TARVIK_FILE
 * (an entry the local knowledge base refused, or a save that failed; the
 * message names the first and how many) otherwise; TARVIK_NOT_FOUND when
 * the web knowledge base has not been loaded; TARVIK_BUSY while it loads. */
TARVIK_C_API int tarvik_refresh(tarvik_kb* kb);

/* ---- Services ------------------------------------------------------------- */
typedef struct tarvik_variable {
  const char* name;
  const char* formname;
  const char* value;
  const char* type;      /* "STRING" when the file leaves it empty */
  const char* usage;     /* "NORMAL" when the file leaves it empty */
  const char* reference;
  const char* mask;
  const char* nullok;    /* the "nullock" attribute */
} tarvik_variable;

typedef struct tarvik_binding {
  const char* name;                  /* "" when the service names no binding */
  const char* type;
  size_t count;                      /* number of variables */
  const tarvik_variable* variables;  /* count of them, in file order */
} tarvik_binding;

/* A service definition. Every string is non-null ("" for an absent value). */
typedef struct tarvik_service {
  const char* name;
  const char* extend;
  const char* provider;
  const char* version;
  const char* url;
  const char* header;
  const char* method;
  const char* input;   /* name of the input binding */
  const char* output;  /* name of the output binding */
  const char* authuser;
  const char* authpass;
  const char* timeout;
  const char* retries;
  tarvik_binding input_binding;
  tarvik_binding output_binding;
} tarvik_service;

/* tarvik_get's flags. */
#define TARVIK_GET_SHOW_MESSAGE 1 /* show the not-supported message box to the user */

/* Looks a service up by its key: through the index, importing it from the
 * loaded web knowledge base when the index does not know it (the local
 * knowledge base and the index are then saved). TARVIK_OK with *service a
 * record to free with tarvik_service_free. Otherwise *service is null and:
 * TARVIK_NOT_SUPPORTED when the web knowledge base is loaded and has no
 * such service either (the message is the library's not-supported text; it
 * is shown in a message box only with TARVIK_GET_SHOW_MESSAGE);
 * TARVIK_NOT_FOUND when the index does not know it and the web knowledge
 * base is not loaded, or the index knows it but no definition is there;
 * TARVIK_REFUSED or TARVIK_FILE when the web knowledge base has it but the
 * import was refused or could not be saved (nothing changed on disk). */
TARVIK_C_API int tarvik_get(tarvik_kb* kb, const char* name, const char* extend, const char* provider,
                            int flags, tarvik_service** service);
/* Frees a record from tarvik_get. Null is ignored. Any thread. */
TARVIK_C_API void tarvik_service_free(tarvik_service* service);

/* Which file tarvik_list lists. */
#define TARVIK_INDEX 0 /* the index entries, position included */
#define TARVIK_LOCAL 1 /* the services the local knowledge base holds */
#define TARVIK_WEB 2   /* the services of the web knowledge base (read from its file when not loaded) */

typedef struct tarvik_entry {
  const char* name;
  const char* extend;
  const char* provider;
  const char* version;
  const char* position; /* the file holding it (index entries); "" otherwise */
} tarvik_entry;

typedef struct tarvik_entries {
  size_t count;
  const tarvik_entry* entries; /* in file order */
} tarvik_entries;

/* Lists the services of one file (TARVIK_INDEX, TARVIK_LOCAL, TARVIK_WEB).
 * TARVIK_OK with *list to free with tarvik_entries_free; otherwise *list is
 * null: TARVIK_FILE when the web knowledge base's file does not load,
 * TARVIK_BUSY for the web one while it loads, TARVIK_BAD_INPUT for another
 * which. A web knowledge base the reader stops in lists the services before
 * the stop (tarvik_check says why). */
TARVIK_C_API int tarvik_list(tarvik_kb* kb, int which, tarvik_entries** list);
TARVIK_C_API void tarvik_entries_free(tarvik_entries* list);

/* Removes a service: every index entry of its key and its definition from
 * the local knowledge base; saves the index, then the local knowledge base.
 * TARVIK_NOT_FOUND (nothing changed) when the index or the local knowledge
 * base lacks it; TARVIK_FILE when a save failed (the message says which
 * file keeps what). */
TARVIK_C_API int tarvik_remove(tarvik_kb* kb, const char* name, const char* extend, const char* provider);

/* ---- The auth record ------------------------------------------------------ */
typedef struct tarvik_auth {
  const char* name;
  const char* id;
  const char* date;
} tarvik_auth;

/* The index's auth record; free it with tarvik_auth_free. */
TARVIK_C_API int tarvik_get_auth(tarvik_kb* kb, tarvik_auth** auth);
TARVIK_C_API void tarvik_auth_free(tarvik_auth* auth);
/* Sets the values that are not null and saves the index. TARVIK_REFUSED
 * for the text "null", which the index reads as an empty value (give ""),
 * or text code page 936 lacks; TARVIK_FILE when the save failed (the file
 * and the record in memory keep their old values). */
TARVIK_C_API int tarvik_set_auth(tarvik_kb* kb, const char* name, const char* id, const char* date);

/* ---- Checking a file ------------------------------------------------------ */
typedef struct tarvik_problem {
  int line;             /* physical line, 1-based; 0 when none applies */
  const char* kind;     /* short name: "missing-binding", "load-failed", ... */
  const char* severity; /* "error", "warning" or "note" */
  const char* message;  /* a sentence */
} tarvik_problem;

typedef struct tarvik_problems {
  const char* kind;     /* "ukdl", "widl", or "" when neither (or not loaded) */
  size_t count;
  const tarvik_problem* problems;
  size_t errors;        /* how many of them are errors, warnings */
  size_t warnings;
} tarvik_problems;

/* Checks one file as the tarvik command's check does: its encoding, side
 * files of interrupted saves, whether it loads, what the library would trip
 * on and what it has against the format. TARVIK_OK when the check ran,
 * whatever it found (a file that does not load is one problem), with
 * *problems to free with tarvik_problems_free. kb is used only for the
 * message and may be a handle whose opening failed, or null. Any thread
 * while no other call on kb runs. */
TARVIK_C_API int tarvik_check(tarvik_kb* kb, const char* path, tarvik_problems** problems);
TARVIK_C_API void tarvik_problems_free(tarvik_problems* problems);

/* ---- Sync ------------------------------------------------------------------ */
typedef struct tarvik_sync_report {
  int installed;       /* 1 when a new copy replaced the installed one */
  int up_to_date;      /* 1 when there was nothing to install */
  const char* version; /* the version offered (decimal); "" when none */
  const char* warning; /* "" when none */
} tarvik_sync_report;

/* Fetches the signed web knowledge base at url (and url + ".sig"), verifies
 * it with the public key in key_path and installs it over the web knowledge
 * base's file, holding the knowledge base's lock (waiting at most
 * timeout_ms for it, and as long again for the download). ca_path may be
 * null (the system's certificate authorities). TARVIK_OK with *report (may
 * be null) to free with tarvik_sync_report_free; TARVIK_REFUSED (bad
 * signature, rollback, expired, not a knowledge base), TARVIK_NETWORK,
 * TARVIK_FILE (also: the lock is held by another), TARVIK_BAD_INPUT;
 * TARVIK_NOT_AVAILABLE when built without the sync library. A new copy is
 * used from the next tarvik_load_web on. */
TARVIK_C_API int tarvik_sync_web(tarvik_kb* kb, const char* url, const char* key_path, const char* ca_path,
                             unsigned long timeout_ms, tarvik_sync_report** report);
TARVIK_C_API void tarvik_sync_report_free(tarvik_sync_report* report);

/* ---- The lock -------------------------------------------------------------
 * The lock the tarvik command takes on a knowledge base (a lock file beside
 * the index): a host that edits the files beside the command holds it. */
typedef struct tarvik_lock_t tarvik_lock_t;

#define TARVIK_LOCK_SHARED 0    /* for reading; many holders at once */
#define TARVIK_LOCK_EXCLUSIVE 1 /* for changing; one holder alone */

/* Takes the lock of kb's index, waiting at most timeout_ms. TARVIK_OK with
 * *lock held until tarvik_unlock; TARVIK_TIMEOUT when another held it past
 * the time (the message says who); TARVIK_FILE when the lock file cannot be
 * opened. Held locks conflict also within one process. The lock may be
 * released on any thread, one at a time. */
TARVIK_C_API int tarvik_lock(tarvik_kb* kb, int mode, unsigned long timeout_ms, tarvik_lock_t** lock);
/* Releases and frees the lock. Null is ignored. */
TARVIK_C_API void tarvik_unlock(tarvik_lock_t* lock);

#ifdef __cplusplus
}
#endif

#endif /* TARVIK_TARVIK_H */

/* A host written in C that goes through every call of the C interface on a
 * small knowledge base it writes into a folder of its own.
 *
 * Built two ways: linked with the library (the functions taken by address,
 * so that the compiler holds the table below against the header), and,
 * with TARVIK_TEST_DYNAMIC on Windows, as a program that loads tarvik_c.dll
 * with LoadLibrary and finds each function with GetProcAddress: no import
 * library, no C++ header. Exit status 0 when every check held. */
#if !defined(_WIN32)
#  define _POSIX_C_SOURCE 200809L /* mkdtemp */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarvik/tarvik.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

/* ---- The functions, as a table ---------------------------------------------- */
#define TARVIK_FUNCTIONS(X)                                                                    \
  X(const char*, tarvik_status_text, (int))                                                    \
  X(int, tarvik_open, (const char*, const char*, const char*, tarvik_kb**))                    \
  X(void, tarvik_close, (tarvik_kb*))                                                          \
  X(const char*, tarvik_last_error, (const tarvik_kb*))                                        \
  X(int, tarvik_load_web, (tarvik_kb*, unsigned long))                                         \
  X(int, tarvik_load_web_async, (tarvik_kb*, tarvik_loaded_fn, void*))                         \
  X(int, tarvik_run_pending, (tarvik_kb*, unsigned long))                                      \
  X(int, tarvik_web_state, (const tarvik_kb*))                                                 \
  X(int, tarvik_refresh, (tarvik_kb*))                                                         \
  X(int, tarvik_get, (tarvik_kb*, const char*, const char*, const char*, int, tarvik_service**)) \
  X(void, tarvik_service_free, (tarvik_service*))                                              \
  X(int, tarvik_list, (tarvik_kb*, int, tarvik_entries**))                                     \
  X(void, tarvik_entries_free, (tarvik_entries*))                                              \
  X(int, tarvik_remove, (tarvik_kb*, const char*, const char*, const char*))                   \
  X(int, tarvik_get_auth, (tarvik_kb*, tarvik_auth**))                                         \
  X(void, tarvik_auth_free, (tarvik_auth*))                                                    \
  X(int, tarvik_set_auth, (tarvik_kb*, const char*, const char*, const char*))                 \
  X(int, tarvik_check, (tarvik_kb*, const char*, tarvik_problems**))                           \
  X(void, tarvik_problems_free, (tarvik_problems*))                                            \
  X(int, tarvik_sync_web, (tarvik_kb*, const char*, const char*, const char*, unsigned long,    \
                           tarvik_sync_report**))                                              \
  X(void, tarvik_sync_report_free, (tarvik_sync_report*))                                      \
  X(int, tarvik_lock, (tarvik_kb*, int, unsigned long, tarvik_lock_t**))                       \
  X(void, tarvik_unlock, (tarvik_lock_t*))

/* Turns a row of the table into one struct member: a pointer named like the function, so the row
   for tarvik_close becomes void(*tarvik_close)(tarvik_kb*). Both builds then share the same call
   sites, T.tarvik_close(kb). */
#define DECLARE_POINTER(ret, name, args) ret(*name) args;
/* The pointers are null until load_functions has filled them, so main calls that before anything
   else goes through T. */
static struct {
  TARVIK_FUNCTIONS(DECLARE_POINTER)
} T;

#if defined(TARVIK_TEST_DYNAMIC)
/* Fills T from the DLL and returns 0 when the DLL or one of its functions is missing. The module
   is not freed here: T points into it for as long as the program runs. */
static int load_functions(void) {
  HMODULE h = LoadLibraryA("tarvik_c.dll");
  int ok = 1;
  if (!h) {
    printf("cannot load tarvik_c.dll (error %lu)\n", (unsigned long)GetLastError());
    return 0;
  }
/* Looks a function up by its row's name as a string, so the DLL has to export the plain,
   undecorated names. A missing one only clears ok and the walk goes on, so that a single run
   prints the whole list of missing exports. The pointer is copied by memcpy because FARPROC has
   another type than the member, and copying its bytes needs no cast per signature. */
#  define FIND_POINTER(ret, name, args)                             \
    {                                                               \
      FARPROC p = GetProcAddress(h, #name);                         \
      if (!p) {                                                     \
        printf("tarvik_c.dll does not export " #name "\n");         \
        ok = 0;                                                     \
      }                                                             \
      memcpy(&T.name, &p, sizeof p);                                \
    }
  TARVIK_FUNCTIONS(FIND_POINTER)
  return ok;
}
#else
/* Cannot fail at run time: a function the library lacks already stops the program from linking, so
   the result is a constant 1. */
static int load_functions(void) {
/* The assignment is written without a cast on purpose of the table: with one, a row that had
   drifted from the header would compile silently. */
#  define TAKE_POINTER(ret, name, args) T.name = &name;
  TARVIK_FUNCTIONS(TAKE_POINTER)
  return 1;
}
#endif

/* ---- Checks ------------------------------------------------------------------ */
static int g_failures = 0;

/* Counts a failure and returns, so that the checks after it still run and main can report them
   together. A caller must therefore guard a pointer itself before using it, as a failed CHECK(p !=
   NULL) does not stop the function. */
static void check(int ok, const char* what, int line) {
  if (!ok) {
    printf("capi_test.c:%d: failed: %s\n", line, what);
    ++g_failures;
  }
}
/* A macro rather than a direct call, so that the text of the condition and the line number are
   those of the place that uses it. */
#define CHECK(cond) check((cond) != 0, #cond, __LINE__)
/* A status, printing the handle's message when it differs. */
#define CHECK_STATUS(kb, call, expected)                                                       \
  {                                                                                            \
    int status_ = (call);                                                                      \
    if (status_ != (expected)) {                                                               \
      printf("capi_test.c:%d: %s gave %s (%d), not %s: %s\n", __LINE__, #call,                 \
             T.tarvik_status_text(status_), status_, #expected, T.tarvik_last_error(kb));      \
      ++g_failures;                                                                            \
    }                                                                                          \
  }

/* A null string counts as not containing the part, so a message or field that came back null fails
   its check instead of crashing in strstr. */
static int contains(const char* s, const char* part) { return s && strstr(s, part) != NULL; }

/* ---- Files ----------------------------------------------------------------------- */
static char g_dir[512];

/* Needs g_dir set by make_dir. The callers' buffers hold 600 bytes: with 511 for the longest
   g_dir, one for the slash and one for the terminator, 87 are left for the name. */
static void path_of(char* out, const char* name) { sprintf(out, "%s/%s", g_dir, name); }

/* Binary mode keeps the bytes as given; text mode on Windows would write each "\n" as "\r\n". The
   text must hold no NUL, since fputs stops at the first one. */
static int write_file(const char* name, const char* text) {
  char path[600];
  FILE* f;
  path_of(path, name);
  f = fopen(path, "wb");
  if (!f) return 0;
  fputs(text, f);
  /* Buffered bytes may reach the disk only at the close, so a full disk can show here and not at
     fputs. */
  return fclose(f) == 0;
}

/* Reads up to n - 1 bytes and ends them with a NUL, so that contains can search the result. A
   longer file is cut without notice, and n must be at least 1. */
static int read_file(const char* name, char* out, size_t n) {
  char path[600];
  FILE* f;
  size_t got;
  path_of(path, name);
  f = fopen(path, "rb");
  if (!f) return 0;
  got = fread(out, 1, n - 1, f);
  out[got] = '\0';
  fclose(f);
  return 1;
}

/* The result of remove is ignored because remove_dir also names files that a given run may not
   have made. */
static void remove_file(const char* name) {
  char path[600];
  path_of(path, name);
  remove(path);
}

/* Creates the folder and leaves its path in g_dir, on which path_of and with it the other file
   helpers depend. */
static int make_dir(void) {
#if defined(_WIN32)
  char tmp[MAX_PATH];
  if (!GetTempPathA(sizeof tmp, tmp)) return 0;
  /* The format is %s followed by the word tarvik. No separator stands between them because
     GetTempPathA returns a path that ends in a backslash. */
  sprintf(g_dir, "%starvik-capi-%lu", tmp, (unsigned long)GetCurrentProcessId());
  /* Fails when the folder already exists, so the test does not start on files left there by an
     earlier process with the same id. */
  return CreateDirectoryA(g_dir, NULL) != 0;
#else
  /* A TMPDIR that is set but empty counts as unset; otherwise the folder would be looked for in
     the root directory. */
  const char* tmp = getenv("TMPDIR");
  sprintf(g_dir, "%s/tarvik-capi-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  /* mkdtemp replaces the six X at the end in place, so after this call g_dir holds the real name. */
  return mkdtemp(g_dir) != NULL;
#endif
}

/* A folder can be removed only when it is empty, so the list has to name what the library may
   write beside the test's own files, such as the lock files. A test that adds a file must add its
   name here, or the folder stays behind. */
static void remove_dir(void) {
  static const char* names[] = {"index.ukdl", "local.widl", "web.widl", "index.ukdl.lock", "broken.widl",
                                "noweb.ukdl", "noweb.ukdl.lock", "key.pub", "web.widl.sig"};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) remove_file(names[i]);
#if defined(_WIN32)
  RemoveDirectoryA(g_dir);
#else
  rmdir(g_dir);
#endif
}

/* The knowledge base, in code page 936: the index knows "登录" (login) at
 * version 0001; the web knowledge base has it at 0002 and also "天气"
 * (weather). */
#define LOGIN_936 "\xb5\xc7\xc2\xbc"         /* 登录 */
/* The interface speaks UTF-8 while the files hold code page 936, so the checks need both forms of
   a word. They are spelt as bytes, which makes them independent of the character set the compiler
   assumes for the source. */
#define LOGIN_UTF8 "\xe7\x99\xbb\xe5\xbd\x95" /* 登录 */
#define WEATHER_UTF8 "\xe5\xa4\xa9\xe6\xb0\x94" /* 天气 */
#define ZHANG_UTF8 "\xe5\xbc\xa0\xe4\xbc\x9f"   /* 张伟 */
#define LI_UTF8 "\xe6\x9d\x8e\xe5\x9b\x9b"      /* 李四 */
#define BALANCE_UTF8 "\xe4\xbd\x99\xe9\xa2\x9d" /* 余额 */

/* The position is empty here, yet test_lookup_before_web expects the listed entry to name
   local.widl: that value has to come from the library. */
static const char kIndex[] =
    "<ukdl url=\"https://kb.example/query\" method=\"post\">\n"
    "<auth name=\"\xd5\xc5\xce\xb0\" id=\"110101\" date=\"2024-03-01\"/>\n" /* 张伟 */
    "<service name=\"" LOGIN_936 "\" extend=\"web\" provider=\"bank.example\" version=\"0001\" position=\"\"/>\n"
    "</ukdl>\n";

/* Gives the service a distinct value in nearly every attribute, so that a field read from the
   wrong attribute shows up in test_lookup_before_web. The output variable has a Chinese name to
   put the conversion to UTF-8 to the test inside a binding as well. */
static const char kLocal[] =
    "<widl name=\"local\" version=\"2.0\">\n"
    "<service name=\"" LOGIN_936 "\" extend=\"web\" provider=\"bank.example\" ver=\"0001\""
    " url=\"https://bank.example/login\" header=\"\" method=\"post\" input=\"0000\" output=\"out\""
    " authuser=\"u\" authpass=\"p\" timeout=\"30\" retries=\"2\"/>\n"
    "<binding name=\"0000\" type=\"input\">\n"
    "<variable name=\"account\" formname=\"acc\" usage=\"NORMAL\"/>\n"
    "<variable name=\"password\" formname=\"pwd\" usage=\"PASSWORD\" mask=\"*\"/>\n"
    "</binding>\n"
    "<binding name=\"out\" type=\"output\">\n"
    "<variable name=\"\xd3\xe0\xb6\xee\" formname=\"balance\" type=\"NUMBER\"/>\n" /* 余额 */
    "</binding>\n"
    "</widl>\n";

/* Login is newer here than in the index (0002 against 0001) and exercises the re-import at load
   time; weather is in no other file and exercises the import at lookup time. */
static const char kWeb[] =
    "<widl name=\"web\" version=\"2.0\">\n"
    "<service name=\"" LOGIN_936 "\" extend=\"web\" provider=\"bank.example\" ver=\"0002\""
    " url=\"https://bank.example/login2\" header=\"\" method=\"post\" input=\"0000\" output=\"\""
    " authuser=\"\" authpass=\"\" timeout=\"30\" retries=\"2\"/>\n"
    "<binding name=\"0000\" type=\"input\">\n"
    "<variable name=\"account\" formname=\"acc\"/>\n"
    "</binding>\n"
    "<service name=\"\xcc\xec\xc6\xf8\" extend=\"web\" provider=\"weather.example\" ver=\"0003\"" /* 天气 */
    " url=\"https://weather.example/\" header=\"\" method=\"get\" input=\"0001\" output=\"\""
    " authuser=\"\" authpass=\"\" timeout=\"\" retries=\"\"/>\n"
    "<binding name=\"0001\" type=\"input\">\n"
    "<variable name=\"city\" formname=\"city\"/>\n"
    "</binding>\n"
    "</widl>\n";

/* A service naming a binding that no binding line carries. */
static const char kBroken[] =
    "<widl name=\"broken\" version=\"2.0\">\n"
    "<service name=\"a\" extend=\"web\" provider=\"p.example\" ver=\"0001\" url=\"https://p.example/\""
    " method=\"get\" input=\"0009\"/>\n"
    "</widl>\n";

/* ---- The background load's completion ---------------------------------------------- */
struct completion {
  /* A count rather than a flag, so that a completion delivered twice for one load is noticed. */
  int calls;
  int status;
  /* The handle the callback was given, compared afterwards with the one that started the load. */
  tarvik_kb* kb;
};

/* The user pointer leads to a struct on test_web's stack, so test_web has to see a load completed
   before it returns. */
static void on_loaded(tarvik_kb* kb, int status, void* user) {
  struct completion* c = (struct completion*)user;
  tarvik_entries* list = NULL;
  ++c->calls;
  c->status = status;
  c->kb = kb;
  /* The handle may be used from inside the callback. */
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_INDEX, &list), TARVIK_OK);
  T.tarvik_entries_free(list);
}

/* ---- The walk through the interface --------------------------------------------------- */
static void test_failed_open(void) {
  char index[600], local[600], web[600];
  tarvik_kb* kb = NULL;
  tarvik_problems* problems = NULL;
  tarvik_entries* list = NULL;
  path_of(index, "missing.ukdl");
  path_of(local, "local.widl");
  path_of(web, "web.widl");
  CHECK(T.tarvik_open(index, local, web, &kb) == TARVIK_FILE);
  CHECK(kb != NULL);
  CHECK(contains(T.tarvik_last_error(kb), "missing.ukdl"));
  /* Only the check and the message work on a handle that is not open. */
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_INDEX, &list), TARVIK_BAD_INPUT);
  /* list was null before the refused call and must still be null after it, so a caller has nothing
     to free. */
  CHECK(list == NULL);
  /* The status says that the check ran, not that the file is good: the missing file is reported as
     a single load-failed problem, and the kind stays empty because there was no content to tell it
     from. */
  CHECK_STATUS(kb, T.tarvik_check(kb, index, &problems), TARVIK_OK);
  CHECK(problems && problems->count == 1 && problems->errors == 1 &&
        strcmp(problems->problems[0].kind, "load-failed") == 0 && strcmp(problems->kind, "") == 0);
  T.tarvik_problems_free(problems);
  T.tarvik_close(kb);
  /* kb still holds the address of the handle closed above. The call must overwrite it with null
     even though it fails, or the caller would be left with a stale pointer. */
  CHECK(T.tarvik_open(NULL, local, web, &kb) == TARVIK_BAD_INPUT && kb == NULL);
#if !defined(_WIN32)
  /* A path holding a byte that is no UTF-8 (a POSIX name is bytes): the
   * message stays UTF-8. */
  path_of(index, "missing\xff.ukdl");
  CHECK(T.tarvik_open(index, local, web, &kb) == TARVIK_FILE);
  /* The one byte FF is expected as the four characters \xFF, while the rest of the name stays
     readable. */
  CHECK(contains(T.tarvik_last_error(kb), "missing\\xFF.ukdl"));
  T.tarvik_close(kb);
#endif
}

/* Text crossing the interface in both directions. It rewrites the auth entry of index.ukdl but
   leaves the services alone, so the lookup tests that follow still find the index they expect. */
static void test_text(tarvik_kb* kb) {
  tarvik_auth* auth = NULL;
  tarvik_service* svc = NULL;
  char file[4096];
  CHECK_STATUS(kb, T.tarvik_get_auth(kb, &auth), TARVIK_OK);
  CHECK(auth && strcmp(auth->name, ZHANG_UTF8) == 0 && strcmp(auth->id, "110101") == 0 &&
        strcmp(auth->date, "2024-03-01") == 0);
  T.tarvik_auth_free(auth);

  /* Refused before anything changes: a character code page 936 lacks (an
   * emoji), the text null, bytes that are not UTF-8. */
  CHECK_STATUS(kb, T.tarvik_set_auth(kb, "\xf0\x9f\x98\x80", NULL, NULL), TARVIK_REFUSED);
  /* The four bytes F0 9F 98 80 decode to U+1F600, so the message has to name the character and not
     its bytes. */
  CHECK(contains(T.tarvik_last_error(kb), "U+1F600"));
  /* A null argument leaves its field as it is, so only the id is offered for change here, and the
     word null is refused as its value. */
  CHECK_STATUS(kb, T.tarvik_set_auth(kb, NULL, "null", NULL), TARVIK_REFUSED);
  CHECK_STATUS(kb, T.tarvik_get(kb, "\xff", "web", "bank.example", 0, &svc), TARVIK_BAD_INPUT);
  CHECK(svc == NULL);
  /* The message quotes the caller's text as it was meant: its UTF-8 as
   * such, only the stray byte escaped. */
  CHECK_STATUS(kb, T.tarvik_get(kb, LOGIN_UTF8 "\xff", "web", "bank.example", 0, &svc), TARVIK_BAD_INPUT);
  CHECK(contains(T.tarvik_last_error(kb), "\"" LOGIN_UTF8 "\\xFF\""));
  CHECK_STATUS(kb, T.tarvik_get(kb, LOGIN_UTF8, NULL, "bank.example", 0, &svc), TARVIK_BAD_INPUT);

  /* A new name, kept in the file in code page 936 (李四 is C0EE CBC4). */
  CHECK_STATUS(kb, T.tarvik_set_auth(kb, LI_UTF8, NULL, "2025-01-01"), TARVIK_OK);
  /* The refusals above left a message behind; a call that succeeds must clear it. */
  CHECK(T.tarvik_last_error(kb)[0] == '\0');
  /* Reads the file directly, since a get through the same handle could be answered from memory.
     The id was passed as null and must still be the old 110101 between the new name and date. */
  CHECK(read_file("index.ukdl", file, sizeof file) &&
        contains(file, "name=\"\xc0\xee\xcb\xc4\" id=\"110101\" date=\"2025-01-01\""));
  CHECK_STATUS(kb, T.tarvik_get_auth(kb, &auth), TARVIK_OK);
  CHECK(auth && strcmp(auth->name, LI_UTF8) == 0 && strcmp(auth->date, "2025-01-01") == 0);
  T.tarvik_auth_free(auth);
}

/* The state before any load: index and local file serve lookups, the web file does not. It must
   run before test_web, which loads the web file and raises login to 0002. */
static void test_lookup_before_web(tarvik_kb* kb) {
  tarvik_service* svc = NULL;
  tarvik_entries* list = NULL;
  /* The values of the state met in these tests are 1 before a load, 0 after one that succeeded
     and, in test_web_fails, -1 after one that failed. */
  CHECK(T.tarvik_web_state(kb) == 1);
  CHECK_STATUS(kb, T.tarvik_get(kb, LOGIN_UTF8, "web", "bank.example", 0, &svc), TARVIK_OK);
  CHECK(svc != NULL);
  if (svc) {
    CHECK(strcmp(svc->name, LOGIN_UTF8) == 0 && strcmp(svc->version, "0001") == 0);
    CHECK(strcmp(svc->url, "https://bank.example/login") == 0 && strcmp(svc->method, "post") == 0);
    CHECK(strcmp(svc->authuser, "u") == 0 && strcmp(svc->authpass, "p") == 0);
    CHECK(strcmp(svc->timeout, "30") == 0 && strcmp(svc->retries, "2") == 0 && strcmp(svc->header, "") == 0);
    CHECK(strcmp(svc->input, "0000") == 0 && strcmp(svc->output, "out") == 0);
    CHECK(svc->input_binding.count == 2 && strcmp(svc->input_binding.type, "input") == 0);
    /* The count was checked above, but a failed check does not stop the function, and the lines
       below index two variables. */
    if (svc->input_binding.count == 2) {
      const tarvik_variable* v = &svc->input_binding.variables[1];
      CHECK(strcmp(svc->input_binding.variables[0].name, "account") == 0);
      /* The file calls this variable password; the lookup is expected to hand it out as ps, with
         the form name unchanged. */
      CHECK(strcmp(v->name, "ps") == 0 && strcmp(v->formname, "pwd") == 0 && strcmp(v->usage, "PASSWORD") == 0);
      /* The file gives this variable no type and no value: the type comes back as STRING and the
         value as an empty string, not as null. */
      CHECK(strcmp(v->mask, "*") == 0 && strcmp(v->type, "STRING") == 0 && strcmp(v->value, "") == 0);
      CHECK(strcmp(v->reference, "") == 0 && strcmp(v->nullok, "") == 0);
    }
    CHECK(svc->output_binding.count == 1 && strcmp(svc->output_binding.variables[0].name, BALANCE_UTF8) == 0 &&
          strcmp(svc->output_binding.variables[0].type, "NUMBER") == 0);
  }
  T.tarvik_service_free(svc);
  /* Not in the index, and no web knowledge base to import it from. */
  CHECK_STATUS(kb, T.tarvik_get(kb, WEATHER_UTF8, "web", "weather.example", 0, &svc), TARVIK_NOT_FOUND);
  /* The message separates this case from a service that was looked for in a loaded web file and
     not found there. */
  CHECK(contains(T.tarvik_last_error(kb), "not loaded"));
  CHECK_STATUS(kb, T.tarvik_refresh(kb), TARVIK_NOT_FOUND);

  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_INDEX, &list), TARVIK_OK);
  CHECK(list && list->count == 1 && strcmp(list->entries[0].name, LOGIN_UTF8) == 0 &&
        strcmp(list->entries[0].version, "0001") == 0 && contains(list->entries[0].position, "local.widl"));
  T.tarvik_entries_free(list);
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_LOCAL, &list), TARVIK_OK);
  CHECK(list && list->count == 1 && strcmp(list->entries[0].provider, "bank.example") == 0);
  T.tarvik_entries_free(list);
  /* Read from its file while it is not loaded. */
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_WEB, &list), TARVIK_OK);
  CHECK(list && list->count == 2 && strcmp(list->entries[1].name, WEATHER_UTF8) == 0 &&
        strcmp(list->entries[1].version, "0003") == 0);
  T.tarvik_entries_free(list);
  /* 7 is none of the three lists, and the refusal must come as a status. */
  CHECK_STATUS(kb, T.tarvik_list(kb, 7, &list), TARVIK_BAD_INPUT);
}

/* Goes through the ways a web load can be completed: waited for, by run_pending, by the Windows
   message loop, and started without waiting. Index and local file change on the way, so the order
   of the steps matters for the counts checked. */
static void test_web(tarvik_kb* kb) {
  tarvik_service* svc = NULL;
  tarvik_entries* list = NULL;
  struct completion done = {0, -1, NULL};
  int status;

  /* Synchronously: loaded, and the outdated entry re-imported. */
  CHECK_STATUS(kb, T.tarvik_load_web(kb, 20000), TARVIK_OK);
  CHECK(T.tarvik_web_state(kb) == 0);
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_INDEX, &list), TARVIK_OK);
  /* The count is still 1: loading raises the outdated login entry from 0001 to 0002 but does not
     bring in weather, which follows when it is asked for. */
  CHECK(list && list->count == 1 && strcmp(list->entries[0].version, "0002") == 0);
  T.tarvik_entries_free(list);

  /* Imported from the web knowledge base. */
  CHECK_STATUS(kb, T.tarvik_get(kb, WEATHER_UTF8, "web", "weather.example", 0, &svc), TARVIK_OK);
  /* The service names no output binding. It comes back as a binding with no variables and an empty
     name, which a caller can read without a null test. */
  CHECK(svc && strcmp(svc->url, "https://weather.example/") == 0 && svc->input_binding.count == 1 &&
        svc->output_binding.count == 0 && strcmp(svc->output_binding.name, "") == 0);
  T.tarvik_service_free(svc);
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_INDEX, &list), TARVIK_OK);
  /* The lookup itself added weather to the index, so the list grows from 1 to 2. */
  CHECK(list && list->count == 2);
  T.tarvik_entries_free(list);

  /* Found nowhere: the library's not-supported message, no box shown. */
  CHECK_STATUS(kb, T.tarvik_get(kb, "nothing", "web", "nobody.example", 0, &svc), TARVIK_NOT_SUPPORTED);
  CHECK(svc == NULL && contains(T.tarvik_last_error(kb), "nobody.example") &&
        contains(T.tarvik_last_error(kb), "nothing") &&
        contains(T.tarvik_last_error(kb), "\xe5\xb0\x9a\xe4\xb8\x8d\xe6\x94\xaf\xe6\x8c\x81")); /* 尚不支持 */
  CHECK_STATUS(kb, T.tarvik_refresh(kb), TARVIK_OK);

  /* In the background: busy until the completion has run. */
  CHECK_STATUS(kb, T.tarvik_load_web_async(kb, on_loaded, &done), TARVIK_OK);
  /* These refusals do not depend on how fast the load is: the handle stays busy until the
     completion is delivered, and that waits for run_pending below. Lookups keep working meanwhile,
     as the get of login shows. */
  CHECK_STATUS(kb, T.tarvik_refresh(kb), TARVIK_BUSY);
  CHECK_STATUS(kb, T.tarvik_load_web(kb, 0), TARVIK_BUSY);
  CHECK_STATUS(kb, T.tarvik_get(kb, LOGIN_UTF8, "web", "bank.example", 0, &svc), TARVIK_OK);
  T.tarvik_service_free(svc);
  status = T.tarvik_run_pending(kb, 20000);
  CHECK(status == TARVIK_OK && done.calls == 1 && done.status == TARVIK_OK && done.kb == kb);
  /* With nothing pending the call succeeds at once and must not deliver the same completion again. */
  CHECK(T.tarvik_run_pending(kb, 0) == TARVIK_OK && done.calls == 1);

#if defined(_WIN32)
  /* On Windows the host's own message loop completes it. */
  {
    /* The difference of two unsigned tick counts stays right even when the counter wraps between
       them. */
    DWORD start = GetTickCount();
    /* The load above left the count at 1, which would end the loop before it began. */
    done.calls = 0;
    CHECK_STATUS(kb, T.tarvik_load_web_async(kb, on_loaded, &done), TARVIK_OK);
    while (done.calls == 0 && GetTickCount() - start < 20000) {
      MSG msg;
      /* Wakes at least every 200 ms so that the deadline is looked at again even when no message
         arrives. */
      MsgWaitForMultipleObjects(0, NULL, FALSE, 200, QS_ALLINPUT);
      /* Takes out every waiting message, because the wait above reacts to new input and not to
         messages already seen in the queue. */
      while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    CHECK(done.calls == 1 && done.status == TARVIK_OK);
  }
#endif

  /* A load that is not waited for is completed by the pending work. */
  status = T.tarvik_load_web(kb, 0);
  /* With no time to wait both results are right: the load may or may not have finished already.
     What must hold is that run_pending then brings it to its end. */
  CHECK(status == TARVIK_TIMEOUT || status == TARVIK_OK);
  CHECK(T.tarvik_run_pending(kb, 20000) == TARVIK_OK && T.tarvik_web_state(kb) == 0);

  /* Removed from the index and the local knowledge base. */
  CHECK_STATUS(kb, T.tarvik_remove(kb, WEATHER_UTF8, "web", "weather.example"), TARVIK_OK);
  /* The web file still holds weather, but removing does not look there, so the second call finds
     nothing to remove. */
  CHECK_STATUS(kb, T.tarvik_remove(kb, WEATHER_UTF8, "web", "weather.example"), TARVIK_NOT_FOUND);
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_LOCAL, &list), TARVIK_OK);
  /* The import had copied weather into the local file; with it gone, login is the single service
     left. */
  CHECK(list && list->count == 1);
  T.tarvik_entries_free(list);
}

/* Uses an index of its own, because the main one has been changed by the earlier tests, and a web
   path at which there is no file. */
static void test_web_fails(void) {
  char index[600], local[600], web[600];
  tarvik_kb* kb = NULL;
  tarvik_service* svc = NULL;
  tarvik_entries* list = NULL;
  write_file("noweb.ukdl", kIndex);
  path_of(index, "noweb.ukdl");
  path_of(local, "local.widl");
  path_of(web, "missing.widl");
  /* The macro reads kb after the call has returned, so a failed open would print the message of
     the handle it just stored. */
  CHECK_STATUS(kb, T.tarvik_open(index, local, web, &kb), TARVIK_OK);
  CHECK_STATUS(kb, T.tarvik_load_web(kb, 20000), TARVIK_FILE);
  CHECK(contains(T.tarvik_last_error(kb), "missing.widl") && T.tarvik_web_state(kb) == -1);
  /* Not found, where the same kind of miss in test_web gave not supported: that answer is given
     there with the web file loaded and searched. */
  CHECK_STATUS(kb, T.tarvik_get(kb, WEATHER_UTF8, "web", "weather.example", 0, &svc), TARVIK_NOT_FOUND);
  CHECK_STATUS(kb, T.tarvik_list(kb, TARVIK_WEB, &list), TARVIK_FILE);
  T.tarvik_close(kb);
}

/* Checks files by path, which need not be the ones the handle has open: broken.widl belongs to no
   handle. */
static void test_check(tarvik_kb* kb) {
  char path[600];
  tarvik_problems* problems = NULL;
  size_t i;
  int named = 0;
  path_of(path, "local.widl");
  CHECK_STATUS(kb, T.tarvik_check(kb, path, &problems), TARVIK_OK);
  CHECK(problems && strcmp(problems->kind, "widl") == 0 && problems->errors == 0);
  T.tarvik_problems_free(problems);
  write_file("broken.widl", kBroken);
  path_of(path, "broken.widl");
  CHECK_STATUS(kb, T.tarvik_check(kb, path, &problems), TARVIK_OK);
  CHECK(problems && problems->errors >= 1);
  for (i = 0; problems && i < problems->count; ++i) {
    const tarvik_problem* p = &problems->problems[i];
    if (strcmp(p->severity, "error") == 0 && p->line == 2 && contains(p->message, "0009")) named = 1;
  }
  CHECK(named);
  T.tarvik_problems_free(problems);
}

/* The lock is not tied to its taker: the second request fails although it comes from the same
   handle. */
static void test_lock_and_sync(tarvik_kb* kb) {
  tarvik_lock_t* first = NULL;
  tarvik_lock_t* second = NULL;
  tarvik_sync_report* report = NULL;
  char key[600];
  int status;
  CHECK_STATUS(kb, T.tarvik_lock(kb, TARVIK_LOCK_EXCLUSIVE, 1000, &first), TARVIK_OK);
  /* A wait of 0 means one try, so this returns at once and the shared lock is refused while the
     exclusive one is held. */
  CHECK_STATUS(kb, T.tarvik_lock(kb, TARVIK_LOCK_SHARED, 0, &second), TARVIK_TIMEOUT);
  CHECK(second == NULL);
  /* The command's sync takes the same lock. */
  path_of(key, "key.pub");
  /* The key file does not exist either, but the message must speak of the lock, so the lock is
     tried first. The wait of 0 keeps the refusal immediate. */
  CHECK_STATUS(kb, T.tarvik_sync_web(kb, "http://127.0.0.1:9/web.widl", key, NULL, 0, &report), TARVIK_FILE);
  CHECK(contains(T.tarvik_last_error(kb), "locked"));
  T.tarvik_unlock(first);
  CHECK_STATUS(kb, T.tarvik_lock(kb, TARVIK_LOCK_SHARED, 1000, &first), TARVIK_OK);
  /* Two shared locks are held at the same time; the first must not keep out the second. */
  CHECK_STATUS(kb, T.tarvik_lock(kb, TARVIK_LOCK_SHARED, 1000, &second), TARVIK_OK);
  T.tarvik_unlock(second);
  T.tarvik_unlock(first);
  CHECK_STATUS(kb, T.tarvik_lock(kb, 5, 0, &first), TARVIK_BAD_INPUT);

  /* Without a trusted key nothing is fetched. */
  status = T.tarvik_sync_web(kb, "http://127.0.0.1:9/web.widl", key, NULL, 2000, &report);
  /* Two results are accepted, because a library may report the sync as not available; the message
     naming the key file is expected only with the file error. */
  CHECK(status == TARVIK_FILE || status == TARVIK_NOT_AVAILABLE);
  CHECK(report == NULL);
  if (status == TARVIK_FILE) CHECK(contains(T.tarvik_last_error(kb), "key.pub"));
}

/* The tests share one handle and the files behind it, so their order is part of them: text and
   lookups first, then the web load that raises versions, then the checks and locks. test_web_fails
   opens the same local file and so comes after the main handle is closed. */
int main(void) {
  char index[600], local[600], web[600];
  tarvik_kb* kb = NULL;
  if (!load_functions()) return 1;
  if (!make_dir()) {
    printf("cannot make a folder for the files\n");
    return 1;
  }
  CHECK(strcmp(T.tarvik_status_text(TARVIK_NOT_SUPPORTED), "not supported") == 0);
  CHECK(write_file("index.ukdl", kIndex) && write_file("local.widl", kLocal) && write_file("web.widl", kWeb));
  path_of(index, "index.ukdl");
  path_of(local, "local.widl");
  path_of(web, "web.widl");

  test_failed_open();
  /* By now kb is filled by this call alone; when the open fails but still gives a handle, the
     tests run and report their own failures. */
  CHECK_STATUS(kb, T.tarvik_open(index, local, web, &kb), TARVIK_OK);
  if (kb) {
    test_text(kb);
    test_lookup_before_web(kb);
    test_web(kb);
    test_check(kb);
    test_lock_and_sync(kb);
    T.tarvik_close(kb);
  }
  test_web_fails();
  /* Closing null must be accepted, and asking null for its message must give an empty string. */
  T.tarvik_close(NULL);
  CHECK(strcmp(T.tarvik_last_error(NULL), "") == 0);

  /* Done before the result is reported, so the folder is cleared away after failed checks too. */
  remove_dir();
  if (g_failures) {
    printf("%d checks failed\n", g_failures);
    return 1;
  }
  printf("every check held\n");
  return 0;
}

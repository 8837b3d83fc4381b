"""The tarvik knowledge base from Python, over the C interface (tarvik_c).

Pure Python with ctypes: no compiled extension. The library is found through
the environment variable TARVIK_C_LIBRARY (a path to libtarvik_c.so or
tarvik_c.dll), else by the system's search for "tarvik_c".

    import tarvik
    with tarvik.KnowledgeBase("kb/index.ukdl", "kb/local.widl", "kb/web.widl") as kb:
        kb.load_web(timeout=60)
        service = kb.get("登录", "web", "華夏.example")
        print(service.url, [v.formname for v in service.input_binding.variables])

Text is str both ways (UTF-8 across the interface, code page 936 in the
files). A failure raises a TarvikError subclass carrying the status and the
library's message. A KnowledgeBase belongs to the thread that opened it, as
its handle does.
"""

import ctypes
import ctypes.util
import os
import threading
from dataclasses import dataclass, field
from typing import Callable, List, Optional

__all__ = [
    "KnowledgeBase", "Service", "Binding", "Variable", "Entry", "Auth", "Problem", "CheckResult",
    "SyncReport", "Lock", "TarvikError", "NotFound", "NotSupported", "Refused", "BadInput", "FileError",
    "OutOfMemory", "Timeout", "Busy", "NetworkError", "NotAvailable", "INDEX", "LOCAL", "WEB",
]

# ---- Statuses -----------------------------------------------------------------
OK, NOT_FOUND, NOT_SUPPORTED, REFUSED, BAD_INPUT, FILE, NO_MEMORY, TIMEOUT, BUSY, NETWORK, NOT_AVAILABLE = range(11)
INDEX, LOCAL, WEB = 0, 1, 2
_GET_SHOW_MESSAGE = 1


class TarvikError(Exception):
    """A call that did not succeed: .status (a TARVIK_ code) and .message."""

    def __init__(self, status: int, message: str):
        super().__init__(message or _status_text(status))
        self.status = status
        self.message = message


class NotFound(TarvikError): pass
class NotSupported(TarvikError): pass
class Refused(TarvikError): pass
class BadInput(TarvikError): pass
class FileError(TarvikError): pass
class OutOfMemory(TarvikError): pass
class Timeout(TarvikError): pass
class Busy(TarvikError): pass
class NetworkError(TarvikError): pass
class NotAvailable(TarvikError): pass


_ERRORS = {NOT_FOUND: NotFound, NOT_SUPPORTED: NotSupported, REFUSED: Refused, BAD_INPUT: BadInput,
           FILE: FileError, NO_MEMORY: OutOfMemory, TIMEOUT: Timeout, BUSY: Busy, NETWORK: NetworkError,
           NOT_AVAILABLE: NotAvailable}

# ---- The C records ---------------------------------------------------------------
_c = ctypes.c_char_p


class _Variable(ctypes.Structure):
    _fields_ = [(n, _c) for n in ("name", "formname", "value", "type", "usage", "reference", "mask", "nullok")]


class _Binding(ctypes.Structure):
    _fields_ = [("name", _c), ("type", _c), ("count", ctypes.c_size_t), ("variables", ctypes.POINTER(_Variable))]


class _Service(ctypes.Structure):
    _fields_ = [(n, _c) for n in ("name", "extend", "provider", "version", "url", "header", "method", "input",
                                   "output", "authuser", "authpass", "timeout", "retries")] + [
        ("input_binding", _Binding), ("output_binding", _Binding)]


class _Entry(ctypes.Structure):
    _fields_ = [(n, _c) for n in ("name", "extend", "provider", "version", "position")]


class _Entries(ctypes.Structure):
    _fields_ = [("count", ctypes.c_size_t), ("entries", ctypes.POINTER(_Entry))]


class _Auth(ctypes.Structure):
    _fields_ = [("name", _c), ("id", _c), ("date", _c)]


class _Problem(ctypes.Structure):
    _fields_ = [("line", ctypes.c_int), ("kind", _c), ("severity", _c), ("message", _c)]


class _Problems(ctypes.Structure):
    _fields_ = [("kind", _c), ("count", ctypes.c_size_t), ("problems", ctypes.POINTER(_Problem)),
                ("errors", ctypes.c_size_t), ("warnings", ctypes.c_size_t)]


class _SyncReport(ctypes.Structure):
    _fields_ = [("installed", ctypes.c_int), ("up_to_date", ctypes.c_int), ("version", _c), ("warning", _c)]


_LOADED_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p)

# ---- The library ---------------------------------------------------------------------
_lib = None
_lib_lock = threading.Lock()


def _library():
    global _lib
    with _lib_lock:
        if _lib is None:
            path = os.environ.get("TARVIK_C_LIBRARY") or ctypes.util.find_library("tarvik_c")
            if not path:
                path = "tarvik_c.dll" if os.name == "nt" else "libtarvik_c.so"
            lib = ctypes.CDLL(path)
            P, I, U = ctypes.c_void_p, ctypes.c_int, ctypes.c_ulong
            PP = ctypes.POINTER(ctypes.c_void_p)
            sigs = {
                "tarvik_status_text": (_c, [I]),
                "tarvik_open": (I, [_c, _c, _c, PP]),
                "tarvik_close": (None, [P]),
                "tarvik_last_error": (_c, [P]),
                "tarvik_load_web": (I, [P, U]),
                "tarvik_load_web_async": (I, [P, _LOADED_FN, P]),
                "tarvik_run_pending": (I, [P, U]),
                "tarvik_web_state": (I, [P]),
                "tarvik_refresh": (I, [P]),
                "tarvik_get": (I, [P, _c, _c, _c, I, ctypes.POINTER(ctypes.POINTER(_Service))]),
                "tarvik_service_free": (None, [ctypes.POINTER(_Service)]),
                "tarvik_list": (I, [P, I, ctypes.POINTER(ctypes.POINTER(_Entries))]),
                "tarvik_entries_free": (None, [ctypes.POINTER(_Entries)]),
                "tarvik_remove": (I, [P, _c, _c, _c]),
                "tarvik_get_auth": (I, [P, ctypes.POINTER(ctypes.POINTER(_Auth))]),
                "tarvik_auth_free": (None, [ctypes.POINTER(_Auth)]),
                "tarvik_set_auth": (I, [P, _c, _c, _c]),
                "tarvik_check": (I, [P, _c, ctypes.POINTER(ctypes.POINTER(_Problems))]),
                "tarvik_problems_free": (None, [ctypes.POINTER(_Problems)]),
                "tarvik_sync_web": (I, [P, _c, _c, _c, U, ctypes.POINTER(ctypes.POINTER(_SyncReport))]),
                "tarvik_sync_report_free": (None, [ctypes.POINTER(_SyncReport)]),
                "tarvik_lock": (I, [P, I, U, PP]),
                "tarvik_unlock": (None, [P]),
            }
            for name, (res, args) in sigs.items():
                fn = getattr(lib, name)
                fn.restype = res
                fn.argtypes = args
            _lib = lib
        return _lib


def _status_text(status: int) -> str:
    return _library().tarvik_status_text(status).decode("ascii")


def _b(text: Optional[str]) -> Optional[bytes]:
    # Unpaired surrogates cannot be UTF-8: the library then says the text is
    # not UTF-8, as for any bad byte. A NUL would end the C string there and
    # the rest would go unseen ("登录\0x" looked up as 登录): refused.
    if text is None:
        return None
    if "\0" in text:
        raise BadInput(BAD_INPUT, "the text %r holds a NUL character, which no name or path can" % text)
    return text.encode("utf-8", "surrogatepass")


def _s(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


_MAX_MS = 2 ** (8 * ctypes.sizeof(ctypes.c_ulong)) - 1


def _ms(seconds: float) -> int:
    # ctypes would wrap a longer time around (a c_ulong is 32 bits on
    # Windows: 50 days) and cannot take infinity: both wait the longest.
    if seconds != seconds:
        raise BadInput(BAD_INPUT, "the time limit is not a number")
    if seconds * 1000 >= _MAX_MS:
        return _MAX_MS
    return max(0, int(seconds * 1000))


# ---- Records -----------------------------------------------------------------------------
@dataclass(frozen=True)
class Variable:
    name: str
    formname: str
    value: str
    type: str
    usage: str
    reference: str
    mask: str
    nullok: str


@dataclass(frozen=True)
class Binding:
    name: str
    type: str
    variables: List[Variable] = field(default_factory=list)


@dataclass(frozen=True)
class Service:
    name: str
    extend: str
    provider: str
    version: str
    url: str
    header: str
    method: str
    input: str
    output: str
    authuser: str
    authpass: str
    timeout: str
    retries: str
    input_binding: Binding
    output_binding: Binding


@dataclass(frozen=True)
class Entry:
    name: str
    extend: str
    provider: str
    version: str
    position: str


@dataclass(frozen=True)
class Auth:
    name: str
    id: str
    date: str


@dataclass(frozen=True)
class Problem:
    line: int
    kind: str
    severity: str
    message: str


@dataclass(frozen=True)
class CheckResult:
    kind: str
    problems: List[Problem]
    errors: int
    warnings: int


@dataclass(frozen=True)
class SyncReport:
    installed: bool
    up_to_date: bool
    version: str
    warning: str


def _binding(b: _Binding) -> Binding:
    vs = [Variable(*(_s(getattr(b.variables[i], n)) for n, _ in _Variable._fields_)) for i in range(b.count)]
    return Binding(_s(b.name), _s(b.type), vs)


def _service(s: _Service) -> Service:
    strings = [_s(getattr(s, n)) for n, t in _Service._fields_ if t is _c]
    return Service(*strings, _binding(s.input_binding), _binding(s.output_binding))


class Lock:
    """The knowledge base's lock (as the tarvik command takes it); a context
    manager that releases it on leaving."""

    def __init__(self, handle):
        self._handle = handle

    def release(self) -> None:
        if self._handle:
            _library().tarvik_unlock(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()

    def __del__(self):
        self.release()


class KnowledgeBase:
    """An open knowledge base: the index, the local and the web knowledge
    base. Raises FileError (and others) when it does not open."""

    def __init__(self, index_path: str, local_path: str, web_path: str):
        self._lib = _library()
        self._kb = None
        self._thread = threading.get_ident()  # the handle's thread
        self._callbacks = []  # the C callbacks of loads not yet completed, kept alive
        self._completing = 0  # completions running (the library is inside a call on the handle)
        self._close_after = False  # close asked for inside one: done when that call returns
        handle = ctypes.c_void_p()
        status = self._lib.tarvik_open(_b(str(index_path)), _b(str(local_path)), _b(str(web_path)),
                                       ctypes.byref(handle))
        if status != OK:
            message = _s(self._lib.tarvik_last_error(handle)) if handle else ""
            if handle:
                self._lib.tarvik_close(handle)
            raise _ERRORS.get(status, TarvikError)(status, message)
        self._kb = handle

    # -- life -----------------------------------------------------------------------------
    def close(self) -> None:
        """Closes the knowledge base; on its own thread only (BadInput on
        another, where the library would leave it open)."""
        if self._kb and threading.get_ident() != self._thread:
            raise BadInput(BAD_INPUT, "the knowledge base is closed on a thread other than the one that opened it")
        if self._kb and self._completing:
            # The library still uses the handle when the completion returns:
            # closed when the call that ran it (run_pending, load_web) does.
            self._close_after = True
            return
        if self._kb:
            self._lib.tarvik_close(self._kb)
            self._kb = None
            self._callbacks.clear()

    def _closed_after(self) -> None:
        # After a call that may have run a completion: the close it asked for.
        if self._close_after:
            self._close_after = False
            self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _handle(self):
        if not self._kb:
            raise BadInput(BAD_INPUT, "the knowledge base is closed")
        return self._kb

    def _check(self, status: int) -> None:
        if status != OK:
            raise _ERRORS.get(status, TarvikError)(status, _s(self._lib.tarvik_last_error(self._kb)))

    # -- the web knowledge base -------------------------------------------------------------
    def load_web(self, timeout: float = 60.0) -> None:
        """Loads the web knowledge base and refreshes the index from it,
        waiting at most timeout seconds (Timeout: it goes on loading)."""
        status = self._lib.tarvik_load_web(self._handle(), _ms(timeout))
        message = _s(self._lib.tarvik_last_error(self._kb)) if status != OK else ""
        self._closed_after()
        if status != OK:
            raise _ERRORS.get(status, TarvikError)(status, message)

    def load_web_async(self, done: Optional[Callable[["KnowledgeBase", Optional[TarvikError]], None]] = None) -> None:
        """Starts loading; done(kb, error) runs on this thread inside
        run_pending once it is complete (error None on success). done may
        close the knowledge base: it is closed when run_pending returns."""
        holder = []

        def completed(_kb, status, _user):
            self._callbacks.remove(holder[0])
            if done:
                error = None if status == OK else _ERRORS.get(status, TarvikError)(
                    status, _s(self._lib.tarvik_last_error(self._kb)))
                self._completing += 1
                try:
                    done(self, error)
                finally:
                    self._completing -= 1

        fn = _LOADED_FN(completed)
        holder.append(fn)
        self._callbacks.append(fn)
        status = self._lib.tarvik_load_web_async(self._handle(), fn, None)
        if status != OK:
            self._callbacks.remove(fn)
        self._check(status)

    def run_pending(self, timeout: float = 0.0) -> bool:
        """Runs the library's pending work for at most timeout seconds; True
        when no load is pending any more."""
        status = self._lib.tarvik_run_pending(self._handle(), _ms(timeout))
        self._closed_after()
        if status == TIMEOUT:
            return False
        if status != OK:
            # The call leaves the handle's message as it was: say why here,
            # so that a loop waiting for True does not wait for ever.
            why = "it was called on a thread other than the one that opened the knowledge base" \
                if status == BAD_INPUT else _status_text(status)
            raise _ERRORS.get(status, TarvikError)(status, "run_pending did not run: " + why)
        return True

    @property
    def web_state(self) -> int:
        """1 not loaded (or loading), 0 loaded, -1 the load failed."""
        return self._lib.tarvik_web_state(self._handle())

    def refresh(self) -> None:
        self._check(self._lib.tarvik_refresh(self._handle()))

    # -- services -------------------------------------------------------------------------------
    def get(self, name: str, extend: str, provider: str, show_message: bool = False) -> Service:
        """The service's definition, imported from the loaded web knowledge
        base when the index does not know it. NotSupported when it is found
        nowhere (the library's message box only with show_message)."""
        out = ctypes.POINTER(_Service)()
        self._check(self._lib.tarvik_get(self._handle(), _b(name), _b(extend), _b(provider),
                                         _GET_SHOW_MESSAGE if show_message else 0, ctypes.byref(out)))
        try:
            return _service(out.contents)
        finally:
            self._lib.tarvik_service_free(out)

    def list(self, which: int = INDEX) -> List[Entry]:
        """The services of INDEX, LOCAL or WEB."""
        out = ctypes.POINTER(_Entries)()
        self._check(self._lib.tarvik_list(self._handle(), which, ctypes.byref(out)))
        try:
            e = out.contents
            return [Entry(*(_s(getattr(e.entries[i], n)) for n, _ in _Entry._fields_)) for i in range(e.count)]
        finally:
            self._lib.tarvik_entries_free(out)

    def remove(self, name: str, extend: str, provider: str) -> None:
        self._check(self._lib.tarvik_remove(self._handle(), _b(name), _b(extend), _b(provider)))

    # -- the auth record ---------------------------------------------------------------------------
    @property
    def auth(self) -> Auth:
        out = ctypes.POINTER(_Auth)()
        self._check(self._lib.tarvik_get_auth(self._handle(), ctypes.byref(out)))
        try:
            return Auth(_s(out.contents.name), _s(out.contents.id), _s(out.contents.date))
        finally:
            self._lib.tarvik_auth_free(out)

    def set_auth(self, name: Optional[str] = None, id: Optional[str] = None, date: Optional[str] = None) -> None:
        """Sets the values given (None leaves one as it is) and saves the index."""
        self._check(self._lib.tarvik_set_auth(self._handle(), _b(name), _b(id), _b(date)))

    # -- checking, sync, the lock ---------------------------------------------------------------------
    def check(self, path: str) -> CheckResult:
        """What the library would trip on in the file at path."""
        out = ctypes.POINTER(_Problems)()
        self._check(self._lib.tarvik_check(self._handle(), _b(str(path)), ctypes.byref(out)))
        try:
            p = out.contents
            problems = [Problem(p.problems[i].line, _s(p.problems[i].kind), _s(p.problems[i].severity),
                                _s(p.problems[i].message)) for i in range(p.count)]
            return CheckResult(_s(p.kind), problems, p.errors, p.warnings)
        finally:
            self._lib.tarvik_problems_free(out)

    def sync(self, url: str, key_path: str, ca_path: Optional[str] = None, timeout: float = 60.0) -> SyncReport:
        """Fetches, verifies and installs the signed web knowledge base at url."""
        out = ctypes.POINTER(_SyncReport)()
        self._check(self._lib.tarvik_sync_web(self._handle(), _b(url), _b(str(key_path)),
                                              _b(None if ca_path is None else str(ca_path)), _ms(timeout),
                                              ctypes.byref(out)))
        try:
            r = out.contents
            return SyncReport(bool(r.installed), bool(r.up_to_date), _s(r.version), _s(r.warning))
        finally:
            self._lib.tarvik_sync_report_free(out)

    def lock(self, exclusive: bool = True, timeout: float = 10.0) -> Lock:
        """Takes the knowledge base's lock (Timeout when another holds it)."""
        out = ctypes.c_void_p()
        self._check(self._lib.tarvik_lock(self._handle(), 1 if exclusive else 0, _ms(timeout), ctypes.byref(out)))
        return Lock(out)

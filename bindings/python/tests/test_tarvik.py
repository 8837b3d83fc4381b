"""The Python module over the C interface, on a small knowledge base written
in code page 936 into a temporary folder."""

import functools
import http.server
import locale
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

import tarvik

INDEX = """<ukdl url="https://kb.example/query" method="post">
<auth name="张伟" id="110101" date="2024-03-01"/>
<service name="登录" extend="web" provider="華夏.example" version="0001" position=""/>
</ukdl>
"""

LOCAL = """<widl name="local" version="2.0">
<service name="登录" extend="web" provider="華夏.example" ver="0001" url="https://華夏.example/login" header="" method="post" input="0000" output="out" authuser="u" authpass="p" timeout="30" retries="2"/>
<binding name="0000" type="input">
<variable name="账号" formname="acc"/>
<variable name="password" formname="pwd" usage="PASSWORD" mask="*"/>
</binding>
<binding name="out" type="output">
<variable name="余额" formname="balance" type="NUMBER"/>
</binding>
</widl>
"""

WEB = """<widl name="web" version="2.0">
<service name="登录" extend="web" provider="華夏.example" ver="0002" url="https://華夏.example/login2" header="" method="post" input="0000" output=""/>
<binding name="0000" type="input">
<variable name="账号" formname="acc"/>
</binding>
<service name="天气" extend="web" provider="气象.example" ver="0003" url="https://气象.example/" method="get" input="0001" output=""/>
<binding name="0001" type="input">
<variable name="城市" formname="city"/>
</binding>
</widl>
"""


class KnowledgeBaseTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvik-py-")
        self.paths = [os.path.join(self.dir, n) for n in ("index.ukdl", "local.widl", "web.widl")]
        for path, text in zip(self.paths, (INDEX, LOCAL, WEB)):
            with open(path, "wb") as f:
                f.write(text.encode("gbk"))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def open(self):
        kb = tarvik.KnowledgeBase(*self.paths)
        self.addCleanup(kb.close)
        return kb

    def test_open_failure_raises_with_the_reason(self):
        with self.assertRaises(tarvik.FileError) as e:
            tarvik.KnowledgeBase(os.path.join(self.dir, "missing.ukdl"), *self.paths[1:])
        self.assertEqual(e.exception.status, tarvik.FILE)
        self.assertIn("missing.ukdl", e.exception.message)

    def test_service_record_holds_every_field_in_unicode(self):
        s = self.open().get("登录", "web", "華夏.example")
        self.assertEqual((s.name, s.provider, s.version, s.url), ("登录", "華夏.example", "0001",
                                                                   "https://華夏.example/login"))
        self.assertEqual((s.method, s.input, s.output, s.authuser, s.authpass, s.timeout, s.retries),
                         ("post", "0000", "out", "u", "p", "30", "2"))
        self.assertEqual([(v.name, v.formname, v.usage, v.type, v.mask) for v in s.input_binding.variables],
                         [("账号", "acc", "NORMAL", "STRING", ""), ("ps", "pwd", "PASSWORD", "STRING", "*")])
        self.assertEqual(s.output_binding.name, "out")
        self.assertEqual([v.name for v in s.output_binding.variables], ["余额"])

    def test_web_load_refreshes_and_imports(self):
        kb = self.open()
        with self.assertRaises(tarvik.NotFound):
            kb.get("天气", "web", "气象.example")
        kb.load_web(timeout=20)
        self.assertEqual(kb.web_state, 0)
        self.assertEqual([e.version for e in kb.list(tarvik.INDEX)], ["0002"])
        self.assertEqual(kb.get("天气", "web", "气象.example").url, "https://气象.example/")
        self.assertEqual(len(kb.list(tarvik.INDEX)), 2)
        with self.assertRaises(tarvik.NotSupported) as e:
            kb.get("快递", "web", "物流.example")
        self.assertIn("尚不支持", e.exception.message)
        self.assertIn("物流.example", e.exception.message)

    def test_not_supported_message_is_shown_only_when_asked(self):
        # Without a host's handler the library shows its message box on
        # standard error (POSIX).
        kb = self.open()
        kb.load_web(timeout=20)
        shown = []
        for show in (False, True):
            with tempfile.TemporaryFile() as err:
                saved = os.dup(2)
                os.dup2(err.fileno(), 2)
                try:
                    with self.assertRaises(tarvik.NotSupported):
                        kb.get("快递", "web", "物流.example", show_message=show)
                finally:
                    os.dup2(saved, 2)
                    os.close(saved)
                err.seek(0)
                shown.append(err.read())
        self.assertEqual(shown[0], b"")
        # In the codeset of the locale (Python sets it from the environment),
        # code page 936 as it is when that codeset cannot hold it.
        try:
            expected = "物流.example".encode(locale.nl_langinfo(locale.CODESET))
        except (LookupError, UnicodeEncodeError):
            expected = "物流.example".encode("gbk")
        self.assertIn(expected, shown[1])

    def test_background_load_completes_in_run_pending(self):
        kb = self.open()
        seen = []
        kb.load_web_async(lambda k, error: seen.append((k is kb, error, k.web_state)))
        with self.assertRaises(tarvik.Busy):
            kb.refresh()
        self.assertTrue(kb.run_pending(timeout=20))
        self.assertEqual(seen, [(True, None, 0)])

    def test_a_completion_may_close_the_knowledge_base(self):
        # The handle is freed once run_pending has returned: the library
        # still uses it when the completion returns.
        kb = self.open()
        lib, calls = kb._lib, []
        run_pending, close = lib.tarvik_run_pending, lib.tarvik_close

        def traced_run_pending(*args):
            calls.append("run_pending")
            try:
                return run_pending(*args)
            finally:
                calls.append("returned")

        lib.tarvik_run_pending = traced_run_pending
        lib.tarvik_close = lambda handle: (calls.append("close"), close(handle))[1]
        try:
            kb.load_web_async(lambda k, error: k.close())
            self.assertTrue(kb.run_pending(timeout=20))
        finally:
            lib.tarvik_run_pending, lib.tarvik_close = run_pending, close
        self.assertEqual(calls, ["run_pending", "returned", "close"])
        with self.assertRaises(tarvik.BadInput):
            kb.list()

    def test_failed_web_load_says_why(self):
        os.remove(self.paths[2])
        kb = self.open()
        with self.assertRaises(tarvik.FileError) as e:
            kb.load_web(timeout=20)
        self.assertIn("web.widl", e.exception.message)
        self.assertEqual(kb.web_state, -1)

    def test_text_the_index_cannot_hold_is_refused_naming_it(self):
        kb = self.open()
        cases = [("\U0001F600", "U+1F600"),  # code page 936 has no emoji
                 ("null", "null")]           # the index reads it as an empty value
        for text, named in cases:
            with self.subTest(text=text), self.assertRaises(tarvik.Refused) as e:
                kb.set_auth(name=text)
            self.assertIn(named, e.exception.message)
        self.assertEqual(kb.auth.name, "张伟")
        with self.assertRaises(tarvik.BadInput):  # an unpaired surrogate is no UTF-8
            kb.get("\ud800", "web", "華夏.example")
        # A NUL would cut the C string short: the service before it must not be found.
        kb.get("登录", "web", "華夏.example")
        with self.assertRaises(tarvik.BadInput):
            kb.get("登录\0x", "web", "華夏.example")
        with self.assertRaises(tarvik.BadInput):
            tarvik.KnowledgeBase(self.paths[0] + "\0x", *self.paths[1:])

    def test_auth_is_saved_in_code_page_936(self):
        kb = self.open()
        kb.set_auth(name="李四", date="2025-01-01")
        self.assertEqual(kb.auth, tarvik.Auth("李四", "110101", "2025-01-01"))
        with open(self.paths[0], "rb") as f:
            self.assertIn('name="李四"'.encode("gbk"), f.read())

    def test_remove_and_list(self):
        kb = self.open()
        self.assertEqual([e.name for e in kb.list(tarvik.WEB)], ["登录", "天气"])
        kb.remove("登录", "web", "華夏.example")
        self.assertEqual(kb.list(tarvik.INDEX), [])
        self.assertEqual(kb.list(tarvik.LOCAL), [])
        with self.assertRaises(tarvik.NotFound):
            kb.remove("登录", "web", "華夏.example")

    @unittest.skipIf(os.name == "nt", "read-only files as POSIX has them")
    def test_a_failed_remove_is_not_saved_later(self):
        kb = self.open()
        os.chmod(self.paths[0], 0o444)
        with self.assertRaises(tarvik.FileError):
            kb.remove("登录", "web", "華夏.example")
        os.chmod(self.paths[0], 0o644)
        # The handle still lists what the files hold, and the next save (of
        # the auth record) does not write the removal after all.
        self.assertEqual([e.name for e in kb.list(tarvik.INDEX)], ["登录"])
        self.assertEqual([e.name for e in kb.list(tarvik.LOCAL)], ["登录"])
        kb.set_auth(date="2025-01-01")
        with open(self.paths[0], "rb") as f:
            self.assertIn('name="登录"'.encode("gbk"), f.read())

    def test_check_names_the_problem(self):
        broken = os.path.join(self.dir, "broken.widl")
        with open(broken, "wb") as f:
            f.write(b'<widl version="2.0">\n<service name="a" extend="w" provider="p" input="0009"/>\n</widl>\n')
        kb = self.open()
        self.assertEqual(kb.check(self.paths[1]).errors, 0)
        result = kb.check(broken)
        self.assertEqual(result.kind, "widl")
        self.assertTrue(any(p.severity == "error" and p.line == 2 and "0009" in p.message for p in result.problems))

    def test_a_handle_refuses_other_threads(self):
        kb = self.open()
        errors = []

        def use():
            # run_pending too: a False there would keep a waiting loop going.
            # close too: freeing the handle there could pull it from under a
            # call on its own thread; the library's close leaves it open.
            tarvik._library().tarvik_close(kb._kb)
            for call in (lambda: kb.list(tarvik.INDEX), lambda: kb.run_pending(0), kb.close):
                try:
                    call()
                except tarvik.BadInput as e:
                    errors.append(e.message)

        t = threading.Thread(target=use)
        t.start()
        t.join(timeout=20)
        self.assertEqual(len(errors), 3)
        for message in errors:
            self.assertIn("thread", message)
        self.assertEqual(len(kb.list(tarvik.INDEX)), 1)

    @unittest.skipUnless(os.environ.get("TARVIK_CLI"), "the tarvik command signs the served file")
    def test_sync_installs_a_signed_web_knowledge_base(self):
        cli = os.environ["TARVIK_CLI"]
        served = os.path.join(self.dir, "served")
        os.mkdir(served)
        newer = WEB.replace("</widl>", '<service name="快递" extend="web" provider="物流.example" ver="0001"'
                                       ' url="https://物流.example/" method="get" input="" output=""/>\n</widl>')
        with open(os.path.join(served, "web.widl"), "wb") as f:
            f.write(newer.encode("gbk"))
        secret, public = os.path.join(self.dir, "publisher.key"), os.path.join(self.dir, "trusted.pub")
        for args in (["keygen", "--secret-key", secret, "--public-key", public],
                     ["sign", "--secret-key", secret, "--kb-version", "2", os.path.join(served, "web.widl")]):
            subprocess.run([cli] + args, check=True, capture_output=True, timeout=60)
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=served)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 10)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)

        kb = self.open()
        url = "http://127.0.0.1:%d/web.widl" % server.server_address[1]
        report = kb.sync(url, public, timeout=20)
        self.assertTrue(report.installed)
        self.assertEqual(report.version, "2")
        kb.load_web(timeout=20)
        self.assertEqual(kb.get("快递", "web", "物流.example").url, "https://物流.example/")
        # The same again: nothing to install.
        self.assertTrue(kb.sync(url, public, timeout=20).up_to_date)
        # A newer release signed with a key the client does not trust is
        # refused, and the installed one stays.
        other = os.path.join(self.dir, "other.key")
        subprocess.run([cli, "keygen", "--secret-key", other, "--public-key", other + ".pub"], check=True,
                       capture_output=True, timeout=60)
        subprocess.run([cli, "sign", "--secret-key", other, "--kb-version", "3", os.path.join(served, "web.widl")],
                       check=True, capture_output=True, timeout=60)
        with self.assertRaises(tarvik.Refused):
            kb.sync(url, public, timeout=20)
        kb.load_web(timeout=20)
        self.assertEqual(kb.get("快递", "web", "物流.example").url, "https://物流.example/")

    def test_lock_excludes_a_second_holder(self):
        kb = self.open()
        with kb.lock(exclusive=True):
            with self.assertRaises(tarvik.Timeout):
                kb.lock(exclusive=False, timeout=0)
        kb.lock(exclusive=False, timeout=0).release()
        # Waiting without end is the longest wait the library takes.
        kb.lock(exclusive=True, timeout=float("inf")).release()


if __name__ == "__main__":
    unittest.main()

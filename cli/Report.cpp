#include "cli/Report.h"

#include <cstdlib>
#include <set>

#include "cli/Args.h"
#include "cli/Terminal.h"
#include "platform/files.h"
#include "cli/authoring/Encoding.h"

namespace tarvik_cli {

namespace {

// Lines named at most by one warning about bad bytes.
const size_t kMaxWarnings = 10;

std::string Lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool HasHighByte(const CString& s) {
  for (int i = 0; i < s.GetLength(); ++i)
    if (static_cast<unsigned char>(s.GetString()[i]) >= 0x80) return true;
  return false;
}

// Code page 936 text (ASCII escapes in it) to what the terminal shows, bad
// bytes escaped; when some character has no form there, everything that
// does not convert escaped.
std::string ToTerminal(const std::string& strCP936) {
  std::string out;
  if (!ConvertShown("CP936", TerminalCodeset().c_str(), strCP936, out)) out = EscapeBytes(strCP936);
  return out;
}

// Warns about texts (code page 936, as shown) that held bytes which are not
// valid code page 936: names each line of the sources with an attribute
// value that is such a text or part of one, or the files when none is found.
void WarnInvalidBytes(const std::vector<std::string>& texts, const std::vector<CSource>& sources) {
  if (texts.empty()) return;
  std::vector<std::string> lowered;
  for (const std::string& t : texts) lowered.push_back(Lowered(t));
  CText warning;
  size_t nNamed = 0, nMore = 0;
  for (const CSource& src : sources) {
    if (!src.pDoc) continue;
    std::set<int> named;
    for (int i = 0; i < src.pDoc->GetLineCount(); ++i) {
      const CXMLLine* line = src.pDoc->GetLine(i);
      for (int a = 0; a < line->GetAttrCount() && !named.count(i); ++a) {
        const CString& value = line->GetAttrValueAt(a);
        if (!HasHighByte(value)) continue;
        const std::string shown = Lowered(ShownText(value));
        bool bShown = false;
        for (const std::string& t : lowered) bShown = bShown || t.find(shown) != std::string::npos;
        std::string utf8;
        if (!bShown || CP936ToUTF8(S(value), utf8)) continue;
        named.insert(i);
        if (nNamed == kMaxWarnings) {
          ++nMore;
          continue;
        }
        ++nNamed;
        warning << "tarvik: warning: ";
        // A line the command itself added (an import) was read from no
        // file and has no line number to name.
        warning.Native(src.strPath);
        if (line->GetSourceLine() > 0) warning << ":" << line->GetSourceLine();
        warning << ": a value holds bytes that are not valid code page 936; they are shown as \\xNN\n";
      }
    }
  }
  if (nMore) warning << "tarvik: warning: and " << nMore << (nMore == 1 ? " more line\n" : " more lines\n");
  if (nNamed == 0) {
    warning << "tarvik: warning: ";
    for (size_t i = 0; i < sources.size(); ++i) {
      if (i) warning << ", ";
      warning.Native(sources[i].strPath);
    }
    warning << (sources.empty() ? "a text" : ": a value")
            << " holds bytes that are not valid code page 936; they are shown as \\xNN\n";
  }
  WriteOut(ToTerminal(warning.Bytes()), stderr);
}

}  // namespace

bool WriteOut(const std::string& s, FILE* f) { return WriteTerminal(f, s); }

int OutputFailed() {
  // In JSON too: the document could not be written either.
  const std::string reason = SystemErrorText(tarvik_file::LastError());
  CText t;
  t << "tarvik: cannot write to standard output" << (reason.empty() ? std::string() : ": " + reason) << "\n";
  WriteOut(ToTerminal(t.Bytes()), stderr);
  return EXIT_FILES;
}

void WarnUTF8Sources(const std::vector<CSource>& sources) {
  for (const CSource& src : sources) {
    if (!src.pDoc) continue;
    // The values with bytes above ASCII, each read as the one or the other.
    bool bUTF8 = false, bCP936 = false;
    for (int i = 0; i < src.pDoc->GetLineCount() && !bCP936; ++i) {
      const CXMLLine* line = src.pDoc->GetLine(i);
      for (int a = 0; a < line->GetAttrCount() && !bCP936; ++a) {
        const CString& value = line->GetAttrValueAt(a);
        if (!HasHighByte(value)) continue;
        const TextGuess g = GuessEncoding(value.GetString(), static_cast<size_t>(value.GetLength()));
        bUTF8 = bUTF8 || g == TextGuess::kUTF8;
        bCP936 = bCP936 || g == TextGuess::kCP936;
      }
    }
    if (!bUTF8 || bCP936) continue;
    CText warning;
    warning << "tarvik: warning: ";
    warning.Native(src.strPath) << " looks like UTF-8, not GBK: tarvik convert --from utf-8 ";
    warning.Native(src.strPath) << " NEW, then use NEW\n";
    WriteOut(ToTerminal(warning.Bytes()), stderr);
  }
}

int Fail(const COptions& o, const CFailure& failure) { return Fail(o, failure, CRecord()); }

int Fail(const COptions& o, const CFailure& failure, const CRecord& extra) {
  if (o.bJson) {
    CRecord r;
    r.Bool("ok", false).Ascii("error", failure.strKind).Text("message", failure.strText);
    r.Append(extra);
    CJson j;
    JsonRecord(j, r);
    if (!WriteOut(j.Document() + "\n", stdout)) {
      // The sentence, then, where it can be read.
      CText t;
      t << "tarvik: " << failure.strText << "\n";
      WriteOut(ToTerminal(t.Bytes()), stderr);
    }
    return failure.nExit;
  }
  CText t;
  t << "tarvik: " << failure.strText << "\n";
  WriteOut(ToTerminal(t.Bytes()), stderr);
  return failure.nExit;
}

CFailure EncodingFailure(const std::string& strCP936) {
  return {EXIT_USAGE, "encoding",
          "the output holds text that the terminal's encoding (" + TerminalCodeset() +
              ") cannot show: \"" + EscapeBytes(strCP936) +
              "\"; run with a UTF-8 locale (for example LC_ALL=C.UTF-8) or use --json"};
}

int PrintText(const COptions& o, const CText& text, FILE* f, const std::vector<CSource>& sources) {
  std::string out;
  size_t bad = 0;
  std::vector<size_t> escaped;
  const std::string& s = text.Bytes();
  auto lineAt = [&s](size_t at) {
    size_t from = s.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    size_t to = s.find('\n', at);
    return s.substr(from, to == std::string::npos ? std::string::npos : to - from);
  };
  if (!ConvertShown("CP936", TerminalCodeset().c_str(), s, out, &escaped, false, &bad))
    return Fail(o, EncodingFailure(lineAt(bad)));
  std::vector<std::string> lines;
  for (size_t at : escaped) {
    if (lines.size() == 20) break;
    std::string line = lineAt(at);
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  }
  if (!WriteOut(out, f) && f == stdout) return OutputFailed();
  WarnInvalidBytes(lines, sources);
  return EXIT_OK;
}

int PrintJson(const CJson& j, const std::vector<CSource>& sources) {
  if (!WriteOut(j.Document() + "\n", stdout)) return OutputFailed();
  WarnInvalidBytes(j.Escaped(), sources);
  return EXIT_OK;
}

void QuitNow(int nExit) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(nExit);
}

int PrintDone(const COptions& o, const CText& text, FILE* f, const std::vector<CSource>& sources) {
  return o.bQuiet ? EXIT_OK : PrintText(o, text, f, sources);
}

void Note(const COptions& o, const CText& text) {
  if (!o.bQuiet) Warn(o, text);
}

void Warn(const COptions& o, const CText& text) {
  if (o.bJson) return;
  WriteOut(ToTerminal(text.Bytes()), stderr);
}

void WarnReaderStop(const COptions& o, const CWIDLDoc& kb, const std::string& path, const char* pszAfter) {
  int nLine = 0;
  std::string reason;
  ReaderStop(kb, nLine, reason);
  CText n;
  n << "tarvik: warning: the library stops reading ";
  n.Native(path);
  if (nLine > 0) n << " at line " << nLine;
  n << ": " << reason << pszAfter << "\n";
  Warn(o, n);
}

}  // namespace tarvik_cli

#include "cli/authoring/UnifiedDiff.h"

#include <algorithm>
#include <cstdint>

#include "cli/authoring/Encoding.h"
#include "cli/authoring/Secrets.h"

namespace tarvik_cli {

namespace {

std::string S(const CString& s) { return ToStdString(s); }

// Beyond this many changes (or this much work) the fewest changes are not
// searched for.
const size_t kMaxChanges = 2000;
const uint64_t kMaxWork = 200000000;

enum Op : char { kSame = ' ', kRemoved = '-', kAdded = '+' };

// The fewest removals and additions that turn a[0..n) into b[0..m)
// (Myers' O((n+m)d) search), appended to ops in order; false when it would
// pass the limits.
bool ShortestEdit(const std::string* a, size_t n, const std::string* b, size_t m, std::vector<Op>& ops) {
  const long N = static_cast<long>(n), M = static_cast<long>(m), max = N + M;
  const long dMax = std::min<long>(max, static_cast<long>(kMaxChanges));
  std::vector<long> v(static_cast<size_t>(2 * dMax + 3), 0);
  const long off = dMax + 1;
  std::vector<std::vector<long>> trace;  // v for k = -d..d before step d
  long dFound = -1;
  for (long d = 0; d <= dMax && dFound < 0; ++d) {
    if (static_cast<uint64_t>(d) * static_cast<uint64_t>(max + 1) > kMaxWork) return false;
    trace.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 1));
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      long y = x - k;
      while (x < N && y < M && a[x] == b[y]) ++x, ++y;
      v[off + k] = x;
      if (x >= N && y >= M) {
        dFound = d;
        break;
      }
    }
  }
  if (dFound < 0) return false;
  // Back from the end, step by step.
  std::vector<Op> rev;
  long x = N, y = M;
  for (long d = dFound; d >= 0; --d) {
    const std::vector<long>& t = trace[static_cast<size_t>(d)];
    auto at = [&](long k) { return t[static_cast<size_t>(k + d)]; };
    const long k = x - y;
    long prevK, prevX;
    if (d == 0) {
      prevK = 0;
      prevX = 0;
    } else {
      prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
      prevX = at(prevK);
    }
    const long prevY = prevX - prevK;
    while (x > prevX && y > prevY) rev.push_back(kSame), --x, --y;
    if (d > 0) rev.push_back(x == prevX ? kAdded : kRemoved);
    x = prevX;
    y = prevY;
  }
  ops.insert(ops.end(), rev.rbegin(), rev.rend());
  return true;
}

std::string Range(size_t start, size_t count) {
  // start: the 0-based index of the range's first line; an empty range is
  // numbered by the line before it.
  std::string r = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) r += "," + std::to_string(count);
  return r;
}

}  // namespace

std::vector<std::string> ShownLines(const CXMLDoc& doc, bool bShowSecrets) {
  std::vector<std::string> r;
  r.reserve(static_cast<size_t>(doc.GetLineCount()));
  for (int i = 0; i < doc.GetLineCount(); ++i) {
    const CXMLLine& line = *static_cast<const CXMLLine*>(doc.m_arrLines.GetAt(i));
    bool bSecret = false;
    if (!bShowSecrets && line.GetType() != XMLLINE_RAW && line.GetType() != XMLLINE_CLOSE)
      for (int k = 0; k < line.GetAttrCount() && !bSecret; ++k) bSecret = IsSecretAttr(line, line.GetAttrName(k));
    CString text;
    if (bSecret) {
      CXMLLine masked(line.GetContext());
      masked.SetElement(line.GetElement());
      masked.SetType(line.GetType());
      for (int k = 0; k < line.GetAttrCount(); ++k)
        masked.AddAttribute(line.GetAttrName(k),
                            IsSecretAttr(line, line.GetAttrName(k)) ? CString(kMaskedSecret) : line.GetAttrValueAt(k));
      text = masked.GetLine();
    } else {
      text = line.GetLine();
    }
    r.push_back(ExportText(S(text)).strUTF8);
  }
  return r;
}

std::string UnifiedDiff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                        const std::string& strOldName, const std::string& strNewName, size_t nContext,
                        const std::vector<std::string>* pShownA, const std::vector<std::string>* pShownB) {
  const std::vector<std::string>& shownA = pShownA ? *pShownA : a;
  const std::vector<std::string>& shownB = pShownB ? *pShownB : b;
  // The common start and end first: the search runs on what lies between.
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  if (head == a.size() && head == b.size()) return std::string();
  std::vector<Op> ops(head, kSame);
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  if (!ShortestEdit(a.data() + head, n, b.data() + head, m, ops)) {
    ops.insert(ops.end(), n, kRemoved);
    ops.insert(ops.end(), m, kAdded);
  }
  ops.insert(ops.end(), tail, kSame);

  // Each op's place in a and in b.
  std::vector<size_t> ia(ops.size() + 1), ib(ops.size() + 1);
  for (size_t p = 0, i = 0, j = 0;; ++p) {
    ia[p] = i;
    ib[p] = j;
    if (p == ops.size()) break;
    if (ops[p] != kAdded) ++i;
    if (ops[p] != kRemoved) ++j;
  }
  std::string out = "--- " + strOldName + "\n+++ " + strNewName + "\n";
  size_t p = 0;
  while (p < ops.size()) {
    while (p < ops.size() && ops[p] == kSame) ++p;
    if (p == ops.size()) break;
    // A hunk: from nContext before this change to nContext after the last
    // change with at most 2 * nContext same lines before it.
    const size_t from = p > nContext ? p - nContext : 0;
    size_t last = p;
    for (size_t q = p; q < ops.size() && q <= last + 2 * nContext + 1; ++q)
      if (ops[q] != kSame) last = q;
    const size_t to = std::min(ops.size(), last + nContext + 1);
    out += "@@ -" + Range(ia[from], ia[to] - ia[from]) + " +" + Range(ib[from], ib[to] - ib[from]) + " @@\n";
    for (size_t q = from; q < to; ++q) {
      out += static_cast<char>(ops[q]);
      out += ops[q] == kAdded ? shownB[ib[q]] : shownA[ia[q]];
      out += '\n';
    }
    p = to;
  }
  return out;
}

}  // namespace tarvik_cli

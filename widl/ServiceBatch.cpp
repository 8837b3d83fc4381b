// The WIDL reader's service records, made a batch at a time.
#include "widl/ServiceBatch.h"

#include <algorithm>

#include "widl/WIDLDoc.h"

namespace tarvik_widl {

namespace {
// Batches double from 8 up to this, so that a small document makes few
// spare records.
constexpr size_t kLargestBatch = 1024;
}  // namespace

ServiceBatch::~ServiceBatch() {
  for (size_t i = m_next; i < m_made.size(); ++i) delete m_made[i];
}

CWIDLService* ServiceBatch::New() {
  if (m_next == m_made.size()) {
    const size_t size = m_made.empty() ? 8 : std::min(m_made.size() * 2, kLargestBatch);
    m_made.clear();
    m_next = 0;
    m_made.reserve(size);
    for (size_t i = 0; i < size; ++i) m_made.push_back(new CWIDLService);
  }
  return m_made[m_next++];
}

}  // namespace tarvik_widl

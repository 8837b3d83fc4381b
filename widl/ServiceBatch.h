// The WIDL reader's service records, made a batch at a time so that one
// document's records lie together in memory (measured: reading 100k
// services took half again as long with one allocation per record, as the
// records' strings then lie between them). Internal to widl/.
#pragma once

#include <cstddef>
#include <vector>

class CWIDLService;

namespace tarvik_widl {

class ServiceBatch {
 public:
  ServiceBatch() = default;
  ServiceBatch(const ServiceBatch&) = delete;
  ServiceBatch& operator=(const ServiceBatch&) = delete;
  // Deletes the records made and not handed out.
  ~ServiceBatch();

  // A new default-constructed record, the caller's to delete on its own.
  CWIDLService* New();

 private:
  std::vector<CWIDLService*> m_made;  // the current batch
  size_t m_next = 0;                  // the first not handed out
};

}  // namespace tarvik_widl

// Service definition records: deep copies and exact comparisons.
#include "widl/WIDLDoc.h"

#include "platform/Slabs.h"

// ---- CWIDLVariable ------------------------------------------------------------------
CWIDLVariable::CWIDLVariable() = default;

// Assignment does the copying, so a field added to the class has to be handled in operator= and
// operator== but not here.
CWIDLVariable::CWIDLVariable(const CWIDLVariable& src) { *this = src; }

CWIDLVariable::~CWIDLVariable() = default;

void* CWIDLVariable::operator new(size_t n) { return tarvik_slabs::AllocateAlone(n); }

void CWIDLVariable::operator delete(void* p) noexcept { tarvik_slabs::Free(p); }

const CWIDLVariable& CWIDLVariable::operator=(const CWIDLVariable& src) {
  if (this == &src) return *this;
  m_strName = src.m_strName;
  m_strFormName = src.m_strFormName;
  m_strValue = src.m_strValue;
  m_strType = src.m_strType;
  m_strUsage = src.m_strUsage;
  m_strReference = src.m_strReference;
  m_strMask = src.m_strMask;
  m_strNullOK = src.m_strNullOK;
  return *this;
}

// All eight strings take part, so two variables that differ only in, say, m_strMask are unequal.
bool CWIDLVariable::operator==(const CWIDLVariable& other) const {
  if (this == &other) return true;
  return m_strName == other.m_strName && m_strFormName == other.m_strFormName &&
         m_strValue == other.m_strValue && m_strType == other.m_strType &&
         m_strUsage == other.m_strUsage && m_strReference == other.m_strReference &&
         m_strMask == other.m_strMask && m_strNullOK == other.m_strNullOK;
}

bool CWIDLVariable::operator!=(const CWIDLVariable& other) const { return !(*this == other); }

// ---- CWIDLBinding -------------------------------------------------------------------
namespace {

// Destroys the variables front to back and empties the array (one pass; no
// element is shifted).
void DestroyVariables(CPtrArray& arr) {
  // The array holds untyped pointers, so the cast is what makes the CWIDLVariable destructor run.
  // Emptying the array afterwards leaves no dangling pointers behind, which lets assignment refill
  // it.
  const int n = arr.GetSize();
  for (int i = 0; i < n; ++i) delete static_cast<CWIDLVariable*>(arr.GetAt(i));
  arr.RemoveAll();
}

}  // namespace

CWIDLBinding::CWIDLBinding() = default;

// The array starts out empty here, so the clearing step inside operator= finds nothing to free.
CWIDLBinding::CWIDLBinding(const CWIDLBinding& src) { *this = src; }

// A binding owns the variables its array points to, so a pointer added to the array must come from
// new and belong to no other binding.
CWIDLBinding::~CWIDLBinding() { DestroyVariables(m_arrVariables); }

const CWIDLBinding& CWIDLBinding::operator=(const CWIDLBinding& src) {
  // Without this test, self-assignment would free the variables before they could be copied.
  if (this == &src) return *this;
  DestroyVariables(m_arrVariables);
  m_strName = src.m_strName;
  m_strType = src.m_strType;
  const int n = src.m_arrVariables.GetSize();
  // Room for all n pointers is made first, so the Add calls below need not grow the array while a
  // new variable is still unheld.
  m_arrVariables.Reserve(n);
  for (int i = 0; i < n; ++i) {
    // Each variable is cloned: sharing the pointer would have both bindings delete the same
    // object.
    m_arrVariables.Add(new CWIDLVariable(*static_cast<const CWIDLVariable*>(src.m_arrVariables.GetAt(i))));
  }
  return *this;
}

bool CWIDLBinding::operator==(const CWIDLBinding& other) const {
  if (this == &other) return true;
  if (m_strName != other.m_strName || m_strType != other.m_strType) return false;
  const int n = m_arrVariables.GetSize();
  // Equal sizes keep index i valid in both arrays in the loop below.
  if (n != other.m_arrVariables.GetSize()) return false;
  for (int i = 0; i < n; ++i) {
    const auto* a = static_cast<const CWIDLVariable*>(m_arrVariables.GetAt(i));
    const auto* b = static_cast<const CWIDLVariable*>(other.m_arrVariables.GetAt(i));
    // Compares the variables, not their addresses, position by position: {a, b} against {b, a}
    // already fails at i = 0 when a and b differ.
    if (*a != *b) return false;
  }
  return true;
}

bool CWIDLBinding::operator!=(const CWIDLBinding& other) const { return !(*this == other); }

// ---- CWIDLService -------------------------------------------------------------------
CWIDLService::CWIDLService() = default;

CWIDLService::CWIDLService(const CWIDLService& src) { *this = src; }

// The two binding members free their own variables.
CWIDLService::~CWIDLService() = default;

const CWIDLService& CWIDLService::operator=(const CWIDLService& src) {
  if (this == &src) return *this;
  m_strName = src.m_strName;
  m_strExtend = src.m_strExtend;
  m_strProvider = src.m_strProvider;
  m_strVer = src.m_strVer;
  m_strUrl = src.m_strUrl;
  m_strHeader = src.m_strHeader;
  m_strMethod = src.m_strMethod;
  m_strInput = src.m_strInput;
  m_strOutput = src.m_strOutput;
  m_strAuthUser = src.m_strAuthUser;
  m_strAuthPass = src.m_strAuthPass;
  m_strTimeout = src.m_strTimeout;
  m_strRetries = src.m_strRetries;
  // Frees the target's old input variables and clones the source's, so the two services can be
  // changed or destroyed independently.
  m_InputBinding = src.m_InputBinding;
  m_OutputBinding = src.m_OutputBinding;
  return *this;
}

// The version counts too: a service passed to AddService with m_strVer "0005" and not yet listed
// is stored as a copy with "0000", and the two compare unequal.
bool CWIDLService::operator==(const CWIDLService& other) const {
  if (this == &other) return true;
  return m_strName == other.m_strName && m_strExtend == other.m_strExtend &&
         m_strProvider == other.m_strProvider && m_strVer == other.m_strVer &&
         m_strUrl == other.m_strUrl && m_strHeader == other.m_strHeader &&
         m_strMethod == other.m_strMethod && m_strInput == other.m_strInput &&
         m_strOutput == other.m_strOutput && m_strAuthUser == other.m_strAuthUser &&
         m_strAuthPass == other.m_strAuthPass && m_strTimeout == other.m_strTimeout &&
         m_strRetries == other.m_strRetries && m_InputBinding == other.m_InputBinding &&
         m_OutputBinding == other.m_OutputBinding;
}

bool CWIDLService::operator!=(const CWIDLService& other) const { return !(*this == other); }

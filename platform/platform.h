// The whole platform subset: Win32 types and functions, CString and the
// arrays, the code-page-936 multibyte helpers, and the MFC classes.
#pragma once

#include "platform/export.h"
#include "platform/types.h"
#include "platform/win32api.h"
#include "platform/strings.h"
#include "platform/afx.h"
#include "platform/resources.h"
#include "platform/nothrow.h"

// Resource ids of the module. Read by the C++ compiler and by the resource
// compiler, so it holds nothing but #define lines of plain numbers.
#pragma once

// String table: the message shown when a service is supported nowhere.
// Arguments: the provider, then the service name.
#define IDS_SERVICE_NOT_SUPPORTED 4

// Dialog template of the hidden info window.
#define IDD_INFO_DLG 10000

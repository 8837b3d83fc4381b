// Linking CWIDLDoc's class-info record into the line-document library's
// chain of class-info records. Internal to the module.
//
// The module links the record while it is loaded (a load-time constructor
// of high priority, before the module's other static initialisers and its
// entry point) and unlinks it while it is unloaded, so that a host that
// unloads the module keeps no pointer into it. Both run on the thread that
// loads or unloads the module; nothing locks.
#pragma once

// Sets the record's base to CXMLDoc::classCXMLDoc, makes it the next of the
// chain's last record and the chain's head its next. Does nothing when it
// is linked already.
void WidlLinkClassInfo();

// Takes the record out of the chain: when it is the last record, the record
// before it gets back the next it had before the link; otherwise the record
// before it is joined to the one after it. Its base and next are cleared.
// Does nothing when it is not linked.
void WidlUnlinkClassInfo();

// Whether the record is linked.
bool WidlClassInfoLinked();

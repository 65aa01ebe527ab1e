#pragma once
// Operations 18 (extended parameter descriptions) and 19 (alarm-code table)
// of the remote protocol. Qt-free.

namespace remote {

void InstallExtendedOperations();

}  // namespace remote

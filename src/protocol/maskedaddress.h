// Addresses as operators, logs and status bars may show them: the password
// hidden, everything else readable.
#pragma once

#include <QString>

namespace VelmoraProtocol {

// address, or any text that quotes addresses, with every password replaced
// by "***": the one of "scheme://user:password@host" and the value of a
// query item or keyword whose name holds "pass", "pwd", "secret" or "token"
// in any letter case ("postgresql://u@h/db?password=...",
// "/Velmora.asp?access_token=..."). The user name stays.
QString maskedAddress(const QString &address);

} // namespace VelmoraProtocol

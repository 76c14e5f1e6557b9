#include "murmel/src/model/contacts_checksum.h"

#include <QCryptographicHash>
#include <QString>

#include <algorithm>

namespace murmel {

std::string contactsChecksum(std::vector<std::string> userIds) {
  std::vector<QString> ids;
  ids.reserve(userIds.size());
  for (const auto& id : userIds) ids.push_back(QString::fromStdString(id));
  // QString orders by UTF-16 code units, which is the order the checksum is defined on.
  std::sort(ids.begin(), ids.end());
  QByteArray bytes;
  for (const auto& id : ids) {
    for (const QChar unit : id) bytes.append(static_cast<char>(unit.unicode() & 0xFF));
  }
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

}  // namespace murmel

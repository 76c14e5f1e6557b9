/*
 * Reads an asset's bytes and lets Qt tell the picture format from the data, not the name.
 */
#include "dorvel/widgets/asset_image.h"

#include "engine/assets/assets.h"

#include <QByteArray>

namespace dorvel::widgets {

QImage assetImage(std::string_view name) {
  const engine::assets::AssetBytes bytes = engine::assets::read(name);
  return bytes ? QImage::fromData(QByteArray::fromStdString(*bytes.bytes)) : QImage();
}

}  // namespace dorvel::widgets

#pragma once

// A picture shipped with the application, read by its asset name (engine/assets).
//
//   label->setPixmap(QPixmap::fromImage(widgets::assetImage("assets/images/logo_text.png")));

#include <QImage>

#include <string_view>

namespace dorvel::widgets {

// The decoded asset `name`; a null image when it is missing, unreadable or not a picture.
QImage assetImage(std::string_view name);

}  // namespace dorvel::widgets

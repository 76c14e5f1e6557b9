#pragma once

// The application's colours, each defined once and named for what it is on screen. Values are
// 0xAARRGGBB; where Qt wants a QColor, convert with QColor::fromRgba (QColor(QRgb) drops the
// alpha). Opaque white, black and full transparency are spelt Qt::white, Qt::black and
// Qt::transparent wherever a QColor is taken; kWhite and kBlack serve the QRgb parameters (icon
// paints, rings, dots). Screens and controls take every other colour from here, never a literal.

#include <QRgb>
#include <QString>

namespace dorvel::palette {

// The accent: primary buttons, selection rings, highlighted texts and progress.
inline constexpr QRgb kAmber = 0xFFFFC200;
inline constexpr QRgb kAmberHovered = 0xFFFFA800;
inline constexpr QRgb kAmberDisabled = 0x66FFC200;  // amber at 40 %
inline constexpr QRgb kAmberTint = 0x1AFFC200;      // the fill behind an amber outline

inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr QRgb kBlack = 0xFF000000;

// White at a given opacity: texts, icons and the translucent fills of controls.
inline constexpr QRgb kWhite87 = 0xDEFFFFFF;  // body text of inputs and long texts
inline constexpr QRgb kWhite60 = 0x99FFFFFF;  // secondary texts and idle icons
inline constexpr QRgb kWhite50 = 0x80FFFFFF;
inline constexpr QRgb kWhite40 = 0x66FFFFFF;  // the rule between the space header's corner buttons
inline constexpr QRgb kWhite38 = 0x61FFFFFF;  // hints and the version line
inline constexpr QRgb kWhite30 = 0x4DFFFFFF;  // scroll bar thumbs
inline constexpr QRgb kWhite20 = 0x33FFFFFF;  // picture frames and dotted borders
inline constexpr QRgb kWhite18 = 0x2EFFFFFF;  // hovered round buttons
inline constexpr QRgb kWhite16 = 0x28FFFFFF;  // the hovered secondary button
inline constexpr QRgb kWhite8 = 0x14FFFFFF;   // secondary buttons, hovered rows, input boxes
inline constexpr QRgb kWhite6 = 0x0FFFFFFF;   // the space page's fields, its hovered version row
inline constexpr QRgb kWhite4 = 0x0AFFFFFF;   // single- and multi-line input boxes
// The game description's text: its style sheet's 0.87 opacity is taken as 221 of 255, a shade
// under kWhite87.
inline constexpr QRgb kDescriptionText = 0xDDFFFFFF;

// Hairlines between parts of a page.
inline constexpr QRgb kDivider = 0x12FFFFFF;
inline constexpr QRgb kDialogDivider = 0x11FFFFFF;
inline constexpr QRgb kDetailHairline = 0x1FFFFFFF;
inline constexpr QRgb kProgressTrack = 0x19FFFFFF;
inline constexpr QRgb kPolkaDot = 0x0CFFFFFF;

// Surfaces, darkest first.
inline constexpr QRgb kPage = 0xFF141517;         // page bodies, the selected menu tab, pinned bars
inline constexpr QRgb kPanel = 0xFF191B1D;        // dialogs, menus, the login and update screens
inline constexpr QRgb kPanelBorder = 0xFF4A4A4A;  // dialogs, menus and the window border
inline constexpr QRgb kNavigation = 0xFF212326;   // the navigation column
inline constexpr QRgb kCheckBoxBackground = 0xFF202020;

// The label colour on amber buttons.
inline constexpr QRgb kButtonInk = 0xFF1D1E25;
inline constexpr QRgb kSpaceButtonInk = 0xFF191B1D;  // the space page's, a shade darker

// Cards of the grids.
inline constexpr QRgb kCardOutline = 0x33FFFFFF;
inline constexpr QRgb kCardFrame = 0x1AFFFFFF;      // the published-space and template cards
inline constexpr QRgb kCardPanelFill = 0xFF1D1E25;  // their name panel
inline constexpr QRgb kCardNameBar = 0xFF2B2D30;
inline constexpr QRgb kCardPicturePlaceholder = 0xFF1F2124;
inline constexpr QRgb kCardImagePlaceholder = 0xFF2C2E33;
inline constexpr QRgb kFeaturedHint = 0xFFBBBBBB;  // "Set as featured" on a hovered screenshot
inline constexpr QRgb kDetailPicturePlaceholder = 0xFF26282D;
inline constexpr QRgb kTileText = 0xFFD9D9D9;  // the project list's new-space tile
inline constexpr QRgb kTileFill = 0x0FD9D9D9;
inline constexpr QRgb kTileFillHovered = 0x1AD9D9D9;
inline constexpr QRgb kAddPictureFill = 0x0FCECECE;
inline constexpr QRgb kAddPictureFillHovered = 0x19CECECE;

// Veils and barriers over content.
inline constexpr QRgb kVeil = 0xCC000000;  // under texts on pictures, over an uploading picture
inline constexpr QRgb kLightVeil = 0x66000000;
inline constexpr QRgb kVersionVeil = 0x99000000;   // over a version's picture on the space page
inline constexpr QRgb kVersionBadge = 0xFF3A3A3A;  // the status strip under it
inline constexpr QRgb kBarrier = 0x80000000;       // behind a modal dialog that dims the window

// People.
inline constexpr QRgb kOnline = 0xFF00E3AB;
inline constexpr QRgb kOffline = 0xFFA1A1A2;
inline constexpr QRgb kAvatarFill = 0xFF202020;
inline constexpr QRgb kAvatarRing = 0xFF939395;
inline constexpr QRgb kAvatarPictureBorder = 0xFFE1E1E1;
inline constexpr QRgb kAvatarPictureFill = 0xFF3A3C42;  // behind an avatar picture and its stand-in

// Text editing and validation.
inline constexpr QRgb kCursor = 0xFFF5F5F5;  // also the password box's text
inline constexpr QRgb kSelection = 0xFF6A8EBF;
inline constexpr QRgb kErrorBorder = 0xFFFF5660;
inline constexpr QRgb kAlert = 0xFFF64752;  // required marks and counters over their limit
// Destructive and risky choices ("Delete", "Publish Anyway"), a bad share link, the space info's
// required marks.
inline constexpr QRgb kDanger = 0xFFFF4D4F;
inline constexpr QRgb kShareLink = 0xFFCCCCCC;  // the draft's share link

// `color` in style sheet form, "rgba(r, g, b, a)" with a from 0 to 255.
QString cssColor(QRgb color);

}  // namespace dorvel::palette

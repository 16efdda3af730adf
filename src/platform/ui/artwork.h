// The suite's own artwork: SVG drawings compiled into the library, rendered at any size.
#pragma once

#include <QPixmap>
#include <QSize>

#include <string>

namespace velmora::ui {

// The SVG text of a drawing, or empty when there is none of that name. Names: "token", "warning",
// "association", "container", "floppy", "banner", "watermark".
const char* ArtworkSvg(const std::string& name);
// The drawing rendered into a transparent pixmap (an empty pixmap for an unknown name).
QPixmap ArtworkPixmap(const std::string& name, QSize size);

} // namespace velmora::ui

#include "platform/ui/artwork.h"

#include <QPainter>
#include <QSvgRenderer>

#include <map>

namespace velmora::ui {

namespace {

// A token: a key-shaped carrier with a chip.
const char kToken[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<rect x="3" y="9" width="20" height="14" rx="3" fill="#2f6fb3" stroke="#173b61"/>
<rect x="23" y="12" width="6" height="8" rx="1" fill="#b9c4cf" stroke="#5b6670"/>
<rect x="7" y="12" width="8" height="8" rx="1" fill="#e8c44d" stroke="#8a6d12"/>
<path d="M9 12v8M13 12v8M7 16h8" stroke="#8a6d12" stroke-width="0.8"/>
</svg>)svg";

const char kWarning[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path d="M16 3 L30 28 H2 Z" fill="#f2c230" stroke="#7a5a00" stroke-width="1.5" stroke-linejoin="round"/>
<rect x="14.5" y="11" width="3" height="10" rx="1" fill="#222"/>
<circle cx="16" cy="24.5" r="1.8" fill="#222"/>
</svg>)svg";

// A document with a signature seal and a link arrow: files that open with the suite.
const char kAssociation[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path d="M6 2h14l6 6v22H6z" fill="#fdfdfd" stroke="#555"/>
<path d="M20 2v6h6" fill="#ddd" stroke="#555"/>
<path d="M9 12h12M9 16h12M9 20h7" stroke="#8899aa" stroke-width="1.5"/>
<circle cx="21" cy="24" r="5" fill="#c0392b" stroke="#7b1d14"/>
<path d="M19 24l1.5 1.5 3-3" stroke="#fff" stroke-width="1.5" fill="none"/>
</svg>)svg";

// A tree diagram in black: a key container.
const char kContainer[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect x="6" y="1" width="4" height="4" fill="#000"/>
<rect x="1" y="11" width="4" height="4" fill="#000"/>
<rect x="11" y="11" width="4" height="4" fill="#000"/>
<path d="M8 5v3M3 8h10M3 8v3M13 8v3" stroke="#000" stroke-width="1.2" fill="none"/>
</svg>)svg";

// A floppy-disk drive: a container on a removable FAT12 carrier.
const char kFloppy[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect x="1" y="5" width="14" height="8" rx="1" fill="#9aa3ab" stroke="#3c4349"/>
<rect x="3" y="7" width="8" height="1.6" fill="#1f2428"/>
<circle cx="12.5" cy="10.8" r="0.9" fill="#48c248"/>
</svg>)svg";

// The wizard banner: a ribbon of soft waves.
const char kBanner[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<circle cx="32" cy="32" r="28" fill="#2f6fb3"/>
<path d="M14 36c6-10 12 6 18-4s12 6 18-4" stroke="#fff" stroke-width="4" fill="none" stroke-linecap="round"/>
</svg>)svg";

// The wizard watermark: a tall panel with a seal.
const char kWatermark[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 164 314">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#1d4f85"/><stop offset="1" stop-color="#6fa6d8"/></linearGradient></defs>
<rect width="164" height="314" fill="url(#g)"/>
<circle cx="82" cy="120" r="46" fill="none" stroke="#fff" stroke-width="6"/>
<path d="M58 122l16 16 32-34" stroke="#fff" stroke-width="9" fill="none" stroke-linecap="round"/>
</svg>)svg";

} // namespace

const char* ArtworkSvg(const std::string& name)
{
    static const std::map<std::string, const char*> table = {
        {"token", kToken},         {"warning", kWarning}, {"association", kAssociation}, {"container", kContainer},
        {"floppy", kFloppy},       {"banner", kBanner},   {"watermark", kWatermark},
    };
    auto it = table.find(name);
    return it == table.end() ? "" : it->second;
}

QPixmap ArtworkPixmap(const std::string& name, QSize size)
{
    const char* svg = ArtworkSvg(name);
    if (!*svg || size.isEmpty())
        return QPixmap();
    QSvgRenderer renderer{QByteArray(svg)};
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

} // namespace velmora::ui

// velmora-tool card-info CARD: the layout and options of a card as JSON.

#include "Command.h"
#include "card/CardFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace velmora::tool {
namespace {

int cardInfo(const QStringList& args) {
    if (args.size() != 1 || args[0].startsWith(QLatin1Char('-'))) return ExitUsage;
    QString error;
    const auto info = ReadCardFile(args[0], &error);
    if (!info) return Fail(error);

    QJsonArray lines;
    for (const QString& l : info->greetingLines) lines.append(l);
    lines.append(info->faceName);
    lines.append(info->linkText);

    const CardOptions& o = info->options;
    const CardFont& f = info->font;
    QJsonObject root{
        {QStringLiteral("stub_size"), double(info->stubSize)},
        {QStringLiteral("trailer_offset"), double(info->trailerOffset)},
        {QStringLiteral("cover"), QJsonObject{{QStringLiteral("present"), info->cover.present},
                                              {QStringLiteral("size"), double(info->cover.size)},
                                              {QStringLiteral("type"), info->coverType}}},
        {QStringLiteral("music"), QJsonObject{{QStringLiteral("present"), info->music.present},
                                              {QStringLiteral("size"), double(info->music.size)}}},
        {QStringLiteral("background"), QJsonObject{{QStringLiteral("present"), info->background.present},
                                                   {QStringLiteral("size"), double(info->background.size)},
                                                   {QStringLiteral("type"), info->backgroundType}}},
        {QStringLiteral("text"), QJsonObject{{QStringLiteral("lines"), lines}}},
        {QStringLiteral("voice"), QJsonObject{{QStringLiteral("present"), info->voice.present},
                                              {QStringLiteral("size"), double(info->voice.size)},
                                              {QStringLiteral("module_size"), double(info->module.size)}}},
        {QStringLiteral("options"),
         QJsonObject{{QStringLiteral("manual_show"), o.ManualShow},
                     {QStringLiteral("auto_show_time"), o.AutoShowTime},
                     {QStringLiteral("lock"), o.Lock},
                     {QStringLiteral("link_to_url"), o.LinkToURL},
                     {QStringLiteral("alpha_blend"), o.AlphaBlend},
                     {QStringLiteral("blend_level"), o.BlendLevel},
                     {QStringLiteral("greeting_scrolling"), o.GreetingScrolling},
                     {QStringLiteral("greeting_speed"), o.GreetingSpeed},
                     {QStringLiteral("font_size"), f.size},
                     {QStringLiteral("bold"), f.bold},
                     {QStringLiteral("italic"), f.italic},
                     {QStringLiteral("underline"), f.underline},
                     {QStringLiteral("strikeout"), f.strikeout},
                     {QStringLiteral("font_color"), double(f.color)}}},
    };
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return ExitOk;
}

}  // namespace

VELMORA_TOOL_COMMAND(card_info, "card-info", "CARD", cardInfo);

}  // namespace velmora::tool

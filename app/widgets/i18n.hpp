#pragma once

// The translation lookup lives in core so that headless code (the findings,
// the MCP tools) words its sentences from the same catalogues; the views
// keep naming it in their own namespace.

#include "core/i18n/i18n.hpp"

namespace tarvelin::app {

using core::i18n::Catalogue;
using core::i18n::extra_catalogue;
using core::i18n::Language;
using core::i18n::language_code;
using core::i18n::language_count;
using core::i18n::language_index;
using core::i18n::lookup;
using core::i18n::menu_texts;
using core::i18n::MenuTexts;
using core::i18n::parse_extra_catalogue;
using core::i18n::parse_text_map;
using core::i18n::primary_catalogue;
using core::i18n::TextHash;
using core::i18n::TextMap;
using core::i18n::tr;
using core::i18n::tr_count;
using core::i18n::tr_format;
using core::i18n::tr_owned;
using core::i18n::tr_plural;
using core::i18n::TrArg;
using core::i18n::tray_labels;
using core::i18n::TrayLabels;

}  // namespace tarvelin::app

#pragma once
// The most lines a template of the plate templates document may name ("lines"). A plate carries
// one or two lines of symbols (a layout may repeat its second line); both readers of the document
// keep a piece of the template per line, so without a bound a document naming two billion lines
// would have them store two billion pieces. Eight keeps every layout a plate can have; more is a
// wrong value, refused like any other.
namespace qoks {

inline constexpr int kMaxTemplateLines = 8;

}  // namespace qoks

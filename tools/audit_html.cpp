// SPDX-License-Identifier: Apache-2.0
// The audit as one self-contained HTML page: styles and script inline, no
// external resource, so it opens anywhere, offline, and leaks nothing. The
// table is written as rows (readable without script); the script sorts and
// filters them and lets the tree narrow them to a place.
#include "audit.h"
#include "json.h"

#include <algorithm>

namespace cli {

namespace {

// One function serves both text and quoted attributes, because it replaces both kinds of quote as
// well as the markup characters: a"b<c becomes a&quot;b&lt;c. Other bytes pass unchanged, so UTF-8
// sequences stay whole. The helpers below escape a value at the moment they join it into markup;
// escaping it earlier as well would show entities to the reader.
std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The class names are shared with the code that writes the cells: yes, no, none and unknown come
// from perm_cell, broad and refused from rows, perfile from tree, and the sev- names from findings
// and entries. The script alone sets selected and aria-sort. Rename one only together with its
// writer. The raw string leaves the backslashes of the CSS escapes for the browser.
constexpr const char *kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:0;color:#1b1b1b;background:#fafafa}
header{padding:10px 16px;background:#24364b;color:#fff}
header h1{font-size:18px;margin:0 0 4px}
#layout{display:flex;align-items:flex-start}
nav{flex:0 0 280px;max-height:calc(100vh - 70px);overflow:auto;padding:8px;border-right:1px solid #ddd;background:#fff;position:sticky;top:0}
nav ul{list-style:none;margin:0;padding-left:14px}
nav>ul{padding-left:0}
nav button{border:0;background:none;padding:1px 4px;cursor:pointer;font:inherit;text-align:left;color:#1a4d8f}
nav button.selected{background:#dbe8f7;border-radius:3px}
nav .perfile{font-style:italic}
main{flex:1;padding:8px 16px;min-width:0}
#controls{margin:4px 0 8px}
#filter{width:320px;padding:3px 6px}
table{border-collapse:collapse;width:100%;background:#fff}
th,td{border:1px solid #ddd;padding:2px 6px;text-align:left;vertical-align:top}
th{background:#eef1f4;cursor:pointer;user-select:none;white-space:nowrap}
th[aria-sort=ascending]::after{content:" \25B2"}
th[aria-sort=descending]::after{content:" \25BC"}
td.yes{background:#d9f2d9;text-align:center}
td.no{background:#f6d5d5;text-align:center}
td.none,td.unknown{text-align:center;color:#888}
tr.broad td.principal{font-weight:bold}
tr.broad td.principal::before{content:"\26A0  ";color:#b35c00}
tr.broad{background:#fff4e0}
tr.refused td{color:#8b1a1a}
.badge{display:inline-block;padding:0 5px;border-radius:3px;background:#b35c00;color:#fff;font-size:12px}
.sev-error{color:#8b1a1a;font-weight:bold}
.sev-warning{color:#8a5a00}
details{margin:4px 0}
code{font-size:13px}
)";

// A row shows when it lies at or below the chosen place and its text holds every filter word, in
// any case and order. The slash added to the place keeps /srv/a from also matching /srv/ab.
// Sorting compares data-key, or the cell's text without one, with numbers by value, so 2 comes
// before 10. Rows are moved, not rebuilt, so hidden ones stay hidden. A second click on a selected
// place clears it.
constexpr const char *kScript = R"(
(function(){
  var table=document.getElementById('grants');
  var body=table.tBodies[0];
  var filter=document.getElementById('filter');
  var shown=document.getElementById('shown');
  var place='';
  function apply(){
    var words=filter.value.toLowerCase().split(/\s+/).filter(function(w){return w;});
    var n=0;
    Array.prototype.forEach.call(body.rows,function(r){
      var text=r.textContent.toLowerCase();
      var p=r.getAttribute('data-place');
      var ok=(!place||p===place||p.indexOf(place+'/')===0)&&
        words.every(function(w){return text.indexOf(w)>=0;});
      r.hidden=!ok; if(ok) n++;
    });
    shown.textContent=n+' of '+body.rows.length+' rows';
  }
  filter.addEventListener('input',apply);
  Array.prototype.forEach.call(table.tHead.rows[0].cells,function(th,col){
    th.addEventListener('click',function(){
      var up=th.getAttribute('aria-sort')!=='ascending';
      Array.prototype.forEach.call(table.tHead.rows[0].cells,function(o){o.removeAttribute('aria-sort');});
      th.setAttribute('aria-sort',up?'ascending':'descending');
      var rows=Array.prototype.slice.call(body.rows);
      rows.sort(function(a,b){
        var x=a.cells[col].getAttribute('data-key')||a.cells[col].textContent;
        var y=b.cells[col].getAttribute('data-key')||b.cells[col].textContent;
        var c=x.localeCompare(y,undefined,{numeric:true});
        return up?c:-c;
      });
      rows.forEach(function(r){body.appendChild(r);});
    });
  });
  Array.prototype.forEach.call(document.querySelectorAll('nav button'),function(b){
    b.addEventListener('click',function(){
      var was=b.classList.contains('selected');
      Array.prototype.forEach.call(document.querySelectorAll('nav button.selected'),function(o){o.classList.remove('selected');});
      place=was?'':b.getAttribute('data-place');
      if(!was) b.classList.add('selected');
      apply();
    });
  });
  apply();
})();
)";

// The unknown case must come first, since granted holds no value then and is dereferenced on the
// next line. A bit neither granted nor refused shows a dash: with read granted and write refused,
// exec gets the dash. The keys 0 to 3 are sort keys for the script, so an ascending sort gives
// yes, ?, no, dash.
std::string perm_cell(const PrincipalView &p, TOLVkoblPerm bit) {
    if (!p.granted) return "<td class=\"unknown\" data-key=\"1\">?</td>";
    if ((*p.granted & bit) != 0) return "<td class=\"yes\" data-key=\"0\">yes</td>";
    if ((p.refused & bit) != 0) return "<td class=\"no\" data-key=\"2\">no</td>";
    return "<td class=\"none\" data-key=\"3\">-</td>";
}

// With the root /srv/www, /srv/www/a/b becomes /a/b. The comparison includes the slash after the
// root, so /srv/www2 stays whole, as does an ACL file that lies above the audited directory.
std::string relative(const Audit &a, const std::string &path) {
    if (path == a.root) return "/";
    if (path.compare(0, a.root.size() + 1, a.root + "/") == 0) return path.substr(a.root.size());
    return path;
}

// Turns the flat list into nested lists by depth alone, so it depends on the order walk gives: a
// directory before what lies below it. Starting at -1 makes the root, at depth 0, open the
// outermost list. Depths 0, 1, 2, 1 open three lists and close one before the last place.
void tree(const Audit &a, std::string &out) {
    int depth = -1;
    for (const Place &p : a.places) {
        while (depth < p.depth) {
            out += "<ul>";
            ++depth;
        }
        while (depth > p.depth) {
            out += "</ul>";
            --depth;
        }
        // The root is shown by its whole path, the others by their last part, so /srv/www/a reads
        // as a.
        std::string name = p.path == a.root ? a.root : p.path.substr(p.path.rfind('/') + 1);
        out += "<li><button type=\"button\" data-place=\"" + esc(p.path) + "\"" +
               (p.directory ? "" : " class=\"perfile\"") + " title=\"" +
               esc(p.governing.empty() ? "no ACL governs" : p.governing) + "\">" + esc(name) +
               (p.directory ? "/" : "") + "</button></li>";
    }
    // The test comes before the decrement: ending at depth 2, the loop runs for 2, 1 and 0 and
    // closes three lists. Without places depth is still -1 and nothing is closed.
    while (depth-- >= 0)
        out += "</ul>";
}

// Writes one row for each pair of place and principal, so an ACL with four principals that governs
// ten places gives forty rows. Both branches must write the same ten cells in the order of the
// header in audit_html, because the script sorts by column index.
void rows(const Audit &a, std::string &out) {
    for (const Place &p : a.places) {
        const std::string place = "<td data-key=\"" + esc(p.path) + "\">" +
                                  esc(relative(a, p.path)) + (p.directory ? "" : " (per-file)") +
                                  "</td>";
        // The tag is left without its closing bracket so that each branch can still add a class.
        const std::string open = "<tr data-place=\"" + esc(p.path) + "\"";
        auto it = a.acls.find(p.governing);
        // The iterator is compared with the end before it is dereferenced. A place with no ACL, or
        // with one that did not load, gets a single row for everyone instead of one per principal.
        if (p.governing.empty() || it == a.acls.end() || !it->second.loaded) {
            std::string why = p.governing.empty()
                                  ? "no ACL governs: every request refused"
                                  : "the ACL cannot be loaded, every request refused: " +
                                        (it != a.acls.end() ? it->second.reason : "");
            out += open + " class=\"refused\">" + place + "<td>" + esc(p.governing) +
                   "</td><td class=\"principal\">(everyone)</td>";
            // One cell for each permission column of the header, with the key perm_cell gives a
            // refusal, so these rows sort together with the other refusals.
            for (int i = 0; i < 5; ++i)
                out += "<td class=\"no\" data-key=\"2\">no</td>";
            out += "<td>-</td><td>" + esc(why) + "</td></tr>\n";
            continue;
        }
        for (const PrincipalView &pv : it->second.view.principals) {
            out += open + (pv.broad ? " class=\"broad\"" : "") + ">" + place + "<td>" +
                   esc(relative(a, p.governing)) + "</td><td class=\"principal\">" + esc(pv.words) +
                   "</td>";
            for (TOLVkoblPerm bit : kPermBits)
                out += perm_cell(pv, bit);
            std::string entries;
            for (int n : pv.entries)
                join_to(entries, ",", std::to_string(n));
            std::string note = principal_note(pv);
            out += "<td>" + (entries.empty() ? "-" : entries) + "</td><td>" +
                   (pv.broad ? "<span class=\"badge\">broad</span> " : "") + esc(note) +
                   "</td></tr>\n";
        }
    }
}

// Goes by ACL file and not by place, so a file's entries are listed once however many places it
// governs. For a file that did not load only the reason appears, because read_acl returns before
// it fills the view.
void entries(const Audit &a, std::string &out) {
    for (const auto &[file, r] : a.acls) {
        out += "<details><summary><code>" + esc(file) + "</code>" +
               (r.loaded ? "" : " <span class=\"sev-error\">cannot be loaded</span>") +
               "</summary><ul>";
        if (!r.loaded) out += "<li>" + esc(r.reason) + "</li>";
        for (const EntryView &e : r.view.entries) {
            // Stays empty for an entry without credentials, which is then printed as being for
            // every user.
            std::string who;
            for (const std::string &c : e.creds)
                join_to(who, " and ", c);
            out += "<li>entry " + std::to_string(e.number) + " (<code>" +
                   esc(file_line(file, e.line)) + "</code>): allows " + esc(perm_names(e.allowed)) +
                   "; denies " + esc(perm_names(e.denied)) + "; for " +
                   esc(who.empty() ? "every user" : who) + "</li>";
        }
        out += "</ul></details>\n";
    }
}

void findings(const Audit &a, std::string &out) {
    out += "<table id=\"findings\"><thead><tr><th>File</th><th>Line</th><th>Severity</th>"
           "<th>Code</th><th>Message</th></tr></thead><tbody>\n";
    for (const Finding &f : a.findings) {
        // Serves both as the visible word and as the end of the class name. Whatever is neither an
        // error nor a warning counts as a note, which the style sheet leaves plain.
        const char *sev = f.severity == TOLV_LINT_ERROR     ? "error"
                          : f.severity == TOLV_LINT_WARNING ? "warning"
                                                            : "note";
        out += "<tr><td>" + esc(f.file) + "</td><td>" + (f.line > 0 ? std::to_string(f.line) : "") +
               "</td><td class=\"sev-" + sev + "\">" + sev + "</td><td>" + esc(f.code) +
               "</td><td>" + esc(f.message) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
}

} // namespace

std::string audit_html(const Audit &a) {
    long broad = 0;
    // The policy blocks every load from outside, and allows inline style and script because the
    // page carries its own that way. A policy in a meta element covers only what follows it, so it
    // must stay ahead of the style element.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
                      "<title>tolvanex audit of " +
                      esc(a.root) + "</title><style>" + kStyle + "</style></head><body>\n";
    // Counted per ACL file, not per table row: a broad grant in a file that governs fifty places
    // adds one.
    for (const auto &[file, r] : a.acls)
        for (const PrincipalView &p : r.view.principals)
            if (p.broad) ++broad;
    long errors = 0, warnings = 0;
    for (const Finding &f : a.findings) {
        if (f.severity == TOLV_LINT_ERROR) ++errors;
        if (f.severity == TOLV_LINT_WARNING) ++warnings;
    }
    out += "<header><h1>Who may do what under " + esc(a.root) + "</h1><div id=\"summary\">" +
           std::to_string(a.places.size()) + " places, " + std::to_string(a.acls.size()) +
           " ACL files, " + std::to_string(broad) + " broad grants, " + std::to_string(errors) +
           " errors, " + std::to_string(warnings) + " warnings</div></header>\n";
    out += "<div id=\"layout\"><nav aria-label=\"tree\">";
    tree(a, out);
    out += "</nav><main><div id=\"controls\"><label>Filter <input id=\"filter\" type=\"search\" "
           "placeholder=\"words in any column\"></label> <span id=\"shown\"></span></div>\n"
           "<table id=\"grants\"><thead><tr><th>Place</th><th>Governed by</th><th>Principal</th>"
           "<th>read</th><th>exec</th><th>list</th><th>write</th><th>admin</th><th>Entries</th>"
           "<th>Note</th></tr></thead><tbody>\n";
    rows(a, out);
    out += "</tbody></table>\n<h2>Findings</h2>\n";
    findings(a, out);
    out += "<h2>Entries</h2>\n";
    entries(a, out);
    // The script runs as soon as it is parsed and looks up the table, the filter and the tree at
    // once, so it has to follow them. It goes in unescaped, since browsers do not decode entities
    // inside a script element.
    out += "</main></div><script>" + std::string(kScript) + "</script></body></html>\n";
    return out;
}

} // namespace cli

"""The billing page as the browser sees it: the contract dropdown (a hidden select#ddContractName
behind a dropdown widget) and, once a contract is chosen, the survey grid.

  GET  /BillingSurvey/frmBillingSurvey.aspx   served in windows-874, as the portal does
  POST /BillingSurvey/frmBillingSurvey.aspx   the contract post-back (__EVENTTARGET ddContractName);
                                              other modules' @intercept handlers answer first

The widget: a button with data-id "ddContractName" opens the list; its items are rendered on the
first opening, a moment later, at "#form1 > table:nth-child(6) > tbody > tr:nth-child(2) >
td:nth-child(2) > div > div > ul > li:nth-child(N) > a". Clicking an item selects the option and
posts back. The select itself is hidden and has no other way in.

Scenario settings (STATE.config):
  contracts          [[value, name], ...] after the options "All" and "DD-1" (default in core.py)
  widget_delay_ms    the list items appear this late after the first opening (200)

Records: "contract_chosen" {value}.
The grid comes from the hook "billing_grid_html" (fake/grid.py), or a minimal one.
"""
import html

from .core import STATE, Response, call_hook, route

BILLING_PATH = "/BillingSurvey/frmBillingSurvey.aspx"
LOGIN_PATH = "/esurvey/"

DEFAULTS = {"widget_delay_ms": 200}

MINIMAL_GRID = ('<table id="dgvServeyList" class="grid"><tr><th>เลขเรื่องเซอร์เวย์</th></tr>'
                "<tr><td>S0001</td></tr></table>")

WIDGET_SCRIPT = """<script>
(function () {
  var select = document.getElementById('ddContractName');
  var button = document.querySelector('[data-id="ddContractName"]');
  var menu = button.nextElementSibling;
  var list = menu.querySelector('ul');
  function fill() {
    for (var i = 0; i < select.options.length; i++) {
      (function (index) {
        var item = document.createElement('li');
        var link = document.createElement('a');
        link.href = '#';
        link.setAttribute('role', 'option');
        link.textContent = select.options[index].text;
        link.addEventListener('click', function (event) {
          event.preventDefault();
          select.selectedIndex = index;
          button.textContent = select.options[index].text;
          menu.classList.remove('show');
          select.dispatchEvent(new Event('change'));
        });
        item.appendChild(link);
        list.appendChild(item);
      })(i);
    }
  }
  button.addEventListener('click', function () {
    menu.classList.toggle('show');
    if (!list.children.length) setTimeout(fill, %(delay)d);
  });
})();
</script>"""


def esc(text):
    return html.escape(str(text), quote=True)


def setting(name):
    return STATE.config.get(name, DEFAULTS.get(name))


def options(chosen):
    entries = [["All", "All"], ["DD-1", "DD-1"]] + [list(c) for c in STATE.config.get("contracts", [])]
    out = []
    for value, name in entries:
        selected = ' selected="selected"' if chosen is not None and value == chosen else ""
        out.append(f'<option value="{esc(value)}"{selected}>{esc(name)}</option>')
    return "".join(out)


def render(request):
    chosen = request.session.get("billing_contract")
    grid = ""
    if chosen is not None:
        grid = call_hook("billing_grid_html", request, default=MINIMAL_GRID)
    label = next((name for value, name in [["All", "All"], ["DD-1", "DD-1"]] + STATE.config.get("contracts", [])
                  if value == chosen), "All")
    body = (
        f'<form method="post" action="./frmBillingSurvey.aspx?{esc(request.raw_query)}" id="form1">'
        '<div class="aspNetHidden">'
        '<input type="hidden" name="__EVENTTARGET" id="__EVENTTARGET" value="">'
        '<input type="hidden" name="__EVENTARGUMENT" id="__EVENTARGUMENT" value="">'
        '<input type="hidden" name="__VIEWSTATE" id="__VIEWSTATE" value="/wEPDwUKMTY3NzE5MjIyMA9kFgI=">'
        "</div>"
        "<script>function __doPostBack(t, a) { var f = document.forms['form1'];"
        " f.__EVENTTARGET.value = t; f.__EVENTARGUMENT.value = a; f.submit(); }</script>"
        '<div class="aspNetHidden"><input type="hidden" name="__VIEWSTATEGENERATOR" value="5B6B9E3C"></div>'
        '<div id="header">ระบบวางบิลงานสำรวจ</div>'
        '<table id="tblTitle"><tbody><tr><td>วางบิล</td></tr></tbody></table>'
        '<table id="tblFilter"><tbody>'
        "<tr><td>วันที่เริ่มต้น</td><td>วันที่สิ้นสุด</td></tr>"
        "<tr><td>บริษัทประกัน</td><td>"
        '<div class="dropdown bootstrap-select">'
        '<select name="ddContractName" id="ddContractName" class="selectpicker" tabindex="-98" style="display:none"'
        " onchange=\"javascript:setTimeout('__doPostBack(\\'ddContractName\\',\\'\\')', 0)\">"
        + options(chosen) +
        "</select>"
        f'<button type="button" class="btn dropdown-toggle" data-id="ddContractName">{esc(label)}</button>'
        '<div class="dropdown-menu"><ul class="dropdown-menu inner" role="listbox"></ul></div>'
        "</div></td></tr>"
        '<tr><td><input name="wuStartDate$txtCalendar" type="text" id="wuStartDate_txtCalendar"></td>'
        '<td><input name="wuEndDate$txtCalendar" type="text" id="wuEndDate_txtCalendar"></td></tr>'
        "</tbody></table>"
        f'<div id="gridArea">{grid}</div>'
        "</form>" + WIDGET_SCRIPT % {"delay": int(setting("widget_delay_ms"))})
    document = ('<!DOCTYPE html><html lang="th"><head>'
                '<meta http-equiv="Content-Type" content="text/html; charset=windows-874">'
                f"<title>Billing Survey</title></head><body>{body}</body></html>")
    return Response(document.encode("cp874", "xmlcharrefreplace"), content_type="text/html; charset=windows-874")


@route("GET", BILLING_PATH)
def billing_get(request):
    if not request.session.get("signed_in"):
        return Response("", status=302, headers=[("Location", LOGIN_PATH)])
    if request.method != "POST":
        request.session.pop("billing_contract", None)  # a fresh visit shows no contract yet
    return render(request)


@route("POST", BILLING_PATH)
def billing_post(request):
    if not request.session.get("signed_in"):
        return Response("", status=302, headers=[("Location", LOGIN_PATH)])
    fields = dict(request.form())
    if fields.get("__EVENTTARGET") == "ddContractName":
        value = fields.get("ddContractName", "")
        request.session["billing_contract"] = value
        STATE.record("contract_chosen", value=value)
    return render(request)

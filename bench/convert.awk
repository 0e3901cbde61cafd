# The export conversion in awk, for comparison with zemb-patch-cli --no-table:
#   mawk -f convert.awk INPUT > OUTPUT
# gives the same bytes as the converted file (no UTF-8 check, which the
# generated exports never need). Exits with 1 and a message where the tool
# would refuse the input.
BEGIN {
    FS = "\t"; OFS = "\t"; ORS = ""
    header = 0; rows = 0
    nva = "n.v.t."
    cust[""] = nva;         empl[""] = nva
    cust[nva] = nva;        empl[nva] = nva
    cust["Koopmans (hangend)"] = "Koopmans (hangend)"; empl["Koopmans (hangend)"] = nva
    cust["Nidrac"] = "Nidrac (staand)"; empl["Nidrac"] = nva
    cust["Pan Ostem"] = nva; empl["Pan Ostem"] = "Pan Oston"
}
{
    # One trailing carriage return goes; then an empty last field goes with
    # the tab before it.
    if (substr($0, length($0)) == "\r") $0 = substr($0, 1, length($0) - 1)
    n = NF
    text = $0
    if (n > 0 && $n == "") {
        n--
        text = substr(text, 1, length(text) - 1)
    }
    if (!header) {
        if (n > 0 && $1 == "Filiaalnaam") {
            header = 1
            ci = find("qor_ce_kassaenentree_covidscherm_klantklant")
            ei = find("qor_ce_kassaenentree_covidscherm_medewerker")
            ti = find("qor_ce_kassaenentree_covidscherm_typescherm")
            need = ci; if (ei > need) need = ei; if (ti > need) need = ti
        }
        if (n >= 2) emit(text)
        next
    }
    if (n < 2) next
    if (n < need) fail("row has too few fields")
    c = $ci; e = $ei; t = $ti
    if (!(c == nva && e == nva && t != nva) && (c != "" || e != "")) next
    if (t in cust) { $ci = cust[t]; $ei = empl[t] } else { $ci = "#####"; $ei = "#####" }
    text = $0
    if (n < NF) text = substr(text, 1, length(text) - 1)
    emit(text)
}
END {
    if (failed) exit 1
    if (!header) fail("no header row")
}
function find(name,    j) {
    for (j = 1; j <= n; j++) if ($j == name) return j
    fail("the header row has no column " name)
}
function emit(s) {
    if (rows++) print "\n"
    print s
}
function fail(why) {
    failed = 1
    printf "convert.awk: line %d: %s\n", NR, why > "/dev/stderr"
    exit 1
}

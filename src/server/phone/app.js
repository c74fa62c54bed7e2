'use strict';
// The instructor's week on the phone. Everything shown is built with
// textContent; no text from the server is ever parsed as markup.
(() => {
  const LIST = 'kelvra.list'; // the last list, for offline reading
  const QUEUE = 'kelvra.queue'; // changes not yet at the server
  const PICK = 'kelvra.pick'; // the calendar an administrator looks at
  const LIMIT = 495;
  const POLL_MS = 5000;
  const $ = (id) => document.getElementById(id);

  let list = null; // the list as shown
  let savedAt = 0; // when it came from the server
  let offline = false;
  let counter = null;
  let pollTimer = 0;
  let retryTimer = 0;
  let retryDelay = 1000;
  let flushing = false;
  const editing = new Set(); // ids whose note is being edited
  const conflicts = new Map(); // id -> text about a refused change

  const read = (key) => { try { return JSON.parse(localStorage.getItem(key)); } catch (e) { return null; } };
  const write = (key, value) => { try { localStorage.setItem(key, JSON.stringify(value)); } catch (e) { /* full */ } };
  const queue = () => read(QUEUE) || [];

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  const pad = (n) => String(n).padStart(2, '0');
  const isoDay = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  const hhmm = (ms) => { const d = new Date(ms); return `${pad(d.getHours())}:${pad(d.getMinutes())}`; };

  function api(path, body) {
    const init = { headers: { 'X-Kelvra-Phone': '1' }, credentials: 'same-origin', cache: 'no-store' };
    if (body) { init.method = 'POST'; init.body = new URLSearchParams(body); }
    return fetch(path, init);
  }

  // --- signing in and out ----------------------------------------------------

  function showLogin(message) {
    $('view').hidden = true;
    $('logout').hidden = true;
    $('who').textContent = '';
    $('login').hidden = false;
    $('login-error').textContent = message || '';
    status();
    $('name').focus();
  }

  // What the page kept is gone with the session; changes not yet sent stay
  // for the same user's next sign-in.
  function forget(all) {
    localStorage.removeItem(LIST);
    localStorage.removeItem(PICK);
    if (all) localStorage.removeItem(QUEUE);
    list = null;
    counter = null;
  }

  async function login(event) {
    event.preventDefault();
    const button = $('login').querySelector('button');
    button.disabled = true;
    $('login-error').textContent = '';
    try {
      const answer = await api('/m/api/login', { username: $('name').value, password: $('password').value });
      const reply = await answer.json();
      if (reply.successful !== 'true') {
        $('login-error').textContent = answer.status === 503
          ? 'Der Server ist ausgelastet. Bitte gleich noch einmal versuchen.'
          : 'Benutzername oder Passwort falsch.';
        return;
      }
      $('password').value = '';
      if (queue().some((item) => item.user !== reply.user_id)) localStorage.removeItem(QUEUE);
      $('login').hidden = true;
      await load();
      flush();
    } catch (e) {
      $('login-error').textContent = 'Keine Verbindung zum Server.';
    } finally {
      button.disabled = false;
    }
  }

  async function logout() {
    forget(true);
    try { await api('/m/api/logout', {}); } catch (e) { /* the cookie ends with its lifetime */ }
    showLogin('Abgemeldet.');
  }

  // --- the list ----------------------------------------------------------------

  async function load() {
    const pick = read(PICK);
    const query = new URLSearchParams({ from: isoDay(new Date()) });
    if (pick) query.set('user', pick);
    let answer;
    try {
      answer = await api(`/m/api/list?${query}`);
    } catch (e) {
      offline = true;
      status();
      return;
    }
    if (answer.status === 401) {
      forget(false);
      showLogin('Bitte erneut anmelden.');
      return;
    }
    if (answer.status === 403 && pick) {
      localStorage.removeItem(PICK);
      load();
      return;
    }
    if (!answer.ok) { offline = true; status(); return; }
    list = await answer.json();
    savedAt = Date.now();
    offline = false;
    counter = list.counter;
    write(LIST, { savedAt, list });
    render();
    performance.mark('kelvra:fresh'); // for the benchmark: the server's list shown
  }

  async function poll() {
    if (document.visibilityState !== 'visible' || !list) return;
    try {
      const answer = await api('/m/api/changes');
      if (answer.status === 401) { forget(false); showLogin('Bitte erneut anmelden.'); return; }
      if (!answer.ok) throw new Error(String(answer.status));
      const reply = await answer.json();
      const wasOffline = offline;
      offline = false;
      if (reply.counter !== counter || list.from !== isoDay(new Date())) await load();
      else if (wasOffline) status();
      if (queue().length) flush();
    } catch (e) {
      offline = true;
      status();
    }
  }

  function startPolling() {
    clearInterval(pollTimer);
    pollTimer = 0;
    if (document.visibilityState === 'visible') {
      pollTimer = setInterval(poll, POLL_MS);
      poll();
    }
  }

  // The appointment as the phone should show it: the list's values with the
  // changes still waiting on top.
  function shown(item) {
    const shownItem = Object.assign({}, item);
    for (const change of queue()) {
      if (change.id !== item.id) continue;
      if (change.paid !== undefined) shownItem.paid = change.paid;
      if (change.note !== undefined) shownItem.note = change.note;
      shownItem.waiting = true;
    }
    return shownItem;
  }

  function dayTitle(day, today) {
    const date = new Date(`${day}T12:00:00`);
    const diff = Math.round((date - new Date(`${today}T12:00:00`)) / 86400000);
    if (diff === 0) return 'Heute';
    if (diff === 1) return 'Morgen';
    return date.toLocaleDateString('de-DE', { weekday: 'long', day: '2-digit', month: '2-digit' });
  }

  function duration(minutes) {
    const hours = Math.floor(minutes / 60);
    const rest = minutes % 60;
    if (hours === 0) return `${rest} min`;
    return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
  }

  const minutesOf = (start) => Number(start.slice(0, 2)) * 60 + Number(start.slice(3, 5));

  function endOf(item) {
    const end = minutesOf(item.start) + Number(item.minutes);
    return `${pad(Math.floor(end / 60) % 24)}:${pad(end % 60)}`;
  }

  // A maps app searching for the place: geo: opens the phone's own on
  // Android, Apple's address opens Maps on an iPhone.
  function mapsLink(place) {
    const q = encodeURIComponent(place);
    if (/iPhone|iPad|iPod|Macintosh/.test(navigator.userAgent)) return `https://maps.apple.com/?q=${q}`;
    if (/Android/.test(navigator.userAgent)) return `geo:0,0?q=${q}`;
    return `https://www.openstreetmap.org/search?query=${q}`;
  }

  function render() {
    if (!list) return;
    $('login').hidden = true;
    $('view').hidden = false;
    $('logout').hidden = false;
    $('who').textContent = list.user_name;
    const pick = $('pick');
    pick.hidden = list.admin !== '1';
    if (list.admin === '1') {
      const select = $('instructor');
      select.replaceChildren(...(list.instructors || []).map((user) => {
        const option = el('option', '', user.name);
        option.value = user.id;
        option.selected = user.id === list.calendar_id;
        return option;
      }));
    }
    const today = isoDay(new Date());
    const byDay = new Map();
    const from = new Date(`${list.from}T12:00:00`);
    for (let i = 0; i < 7; ++i) {
      const d = new Date(from);
      d.setDate(from.getDate() + i);
      if (isoDay(d) >= today) byDay.set(isoDay(d), []);
    }
    for (const item of list.appointments) if (byDay.has(item.date)) byDay.get(item.date).push(shown(item));
    const days = [];
    for (const [day, items] of byDay) days.push(renderDay(day, items, today));
    $('days').replaceChildren(...days);
    status();
    if (!performance.getEntriesByName('kelvra:shown').length) performance.mark('kelvra:shown');
  }

  function renderDay(day, items, today) {
    const section = el('section', 'day');
    const title = el('h2', '', dayTitle(day, today));
    title.id = `d${day}`;
    section.setAttribute('aria-labelledby', title.id);
    section.append(title);
    if (!items.length) {
      section.append(el('p', 'none', 'Keine Termine'));
      return section;
    }
    const practical = items.reduce((sum, i) => sum + (i.practical === '0' ? 0 : Number(i.minutes)), 0);
    const count = items.length === 1 ? '1 Termin' : `${items.length} Termine`;
    const over = practical > LIMIT;
    section.append(el('p', over ? 'total over' : 'total',
      `${count} · ${duration(practical)} praktische Ausbildung${over ? ` – über ${LIMIT} Minuten` : ''}`));
    const ul = el('ul', 'list');
    items.forEach((item, index) => {
      const start = minutesOf(item.start);
      const end = start + Number(item.minutes);
      const overlap = items.some((other, j) => j !== index
        && start < minutesOf(other.start) + Number(other.minutes) && minutesOf(other.start) < end);
      ul.append(renderItem(item, overlap));
    });
    section.append(ul);
    return section;
  }

  function renderItem(item, overlap) {
    const li = el('li', overlap ? 'item overlap' : 'item');
    if (/^#[0-9a-fA-F]{3,8}$/.test(item.color)) li.style.borderLeftColor = item.color;
    const head = el('div', 'line');
    head.append(el('span', 'time', `${item.start}–${endOf(item)}`), el('span', 'student', item.student));
    if (overlap) head.append(el('span', 'flag', 'Überschneidung'));
    li.append(head);
    const kind = el('div', 'line');
    kind.append(el('span', 'type', item.type), el('span', 'lesson', item.lesson));
    li.append(kind);
    if (item.place) {
      const link = el('a', 'place', item.place);
      link.href = mapsLink(item.place);
      link.rel = 'noreferrer';
      link.setAttribute('aria-label', `Treffpunkt ${item.place} in Karten öffnen`);
      li.append(link);
    }
    if (conflicts.has(item.id)) li.append(el('p', 'conflict', conflicts.get(item.id)));
    if (editing.has(item.id)) {
      li.append(renderEditor(item));
    } else if (item.note) {
      li.append(el('p', 'note', item.note));
    }
    const actions = el('div', 'actions');
    const paid = el('label', 'paid');
    const box = el('input');
    box.type = 'checkbox';
    box.id = `paid${item.id}`;
    box.checked = item.paid === '1';
    box.addEventListener('change', () => change(item, { paid: box.checked ? '1' : '0' }));
    paid.append(box, document.createTextNode('bezahlt'));
    actions.append(paid);
    if (!editing.has(item.id)) {
      const edit = el('button', '', 'Notiz bearbeiten');
      edit.type = 'button';
      edit.id = `edit${item.id}`;
      edit.setAttribute('aria-label', `Notiz bearbeiten: ${item.student} ${item.start}`);
      edit.addEventListener('click', () => { editing.add(item.id); render(); focusEditor(item.id); });
      actions.append(edit);
    }
    if (item.waiting) actions.append(el('span', 'pending', 'wartet auf Verbindung'));
    li.append(actions);
    return li;
  }

  function renderEditor(item) {
    const box = el('div', 'editor');
    const label = el('label', '', 'Notiz');
    const area = el('textarea');
    area.id = `note${item.id}`;
    label.htmlFor = area.id;
    area.maxLength = 4000;
    area.value = item.note;
    const buttons = el('div', 'actions');
    const save = el('button', 'primary', 'Speichern');
    save.type = 'button';
    save.id = `save${item.id}`;
    save.addEventListener('click', () => { editing.delete(item.id); change(item, { note: area.value }); });
    const cancel = el('button', '', 'Abbrechen');
    cancel.type = 'button';
    cancel.addEventListener('click', () => { editing.delete(item.id); render(); });
    buttons.append(save, cancel);
    box.append(label, area, buttons);
    return box;
  }

  function focusEditor(id) {
    const area = $(`note${id}`);
    if (area) area.focus();
  }

  // --- changes ------------------------------------------------------------------

  function newWriteId() {
    if (crypto.randomUUID) return crypto.randomUUID();
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // Every change waits in the queue until the server has it: sent at once
  // when the connection allows, else later, each with its own write id so
  // that a change sent twice is done once.
  function change(item, values) {
    conflicts.delete(item.id);
    const items = queue();
    items.push(Object.assign({ writeId: newWriteId(), id: item.id, user: list.user_id, version: item.version || '' },
      values));
    write(QUEUE, items);
    render();
    flush();
  }

  function scheduleRetry() {
    clearTimeout(retryTimer);
    retryTimer = setTimeout(flush, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 30000);
  }

  async function flush() {
    if (flushing) return;
    flushing = true;
    try {
      for (let items = queue(); items.length; items = queue()) {
        const item = items[0];
        const body = { id: item.id, write_id: item.writeId };
        if (item.version) body.version = item.version;
        if (item.paid !== undefined) body.paid = item.paid;
        if (item.note !== undefined) body.note = item.note;
        let answer;
        try {
          answer = await api('/m/api/write', body);
        } catch (e) {
          offline = true;
          status();
          scheduleRetry();
          return;
        }
        if (answer.status === 401) { forget(false); showLogin('Bitte erneut anmelden.'); return; }
        if (answer.status >= 500) { scheduleRetry(); return; }
        const reply = await answer.json().catch(() => ({}));
        // A later change of the same appointment, made on the version this
        // one replaced, follows it on the version this one made.
        const made = reply.appointment && reply.appointment.version;
        write(QUEUE, queue().filter((waiting) => waiting.writeId !== item.writeId).map((waiting) => (
          made && waiting.id === item.id && waiting.version === item.version
            ? Object.assign(waiting, { version: made }) : waiting)));
        retryDelay = 1000;
        offline = false;
        if (reply.successful === 'true' && reply.appointment) {
          replaceItem(reply.appointment);
        } else if (reply.error === 'stale') {
          // Changed elsewhere since the phone showed it: the current values
          // show, and who changed them.
          if (reply.current) replaceItem(reply.current);
          const at = reply.changed_at ? ` um ${hhmm(Number(reply.changed_at) * 1000)}` : '';
          conflicts.set(item.id, `Nicht gespeichert: inzwischen von ${reply.changed_by || 'jemand anderem'}${at}`
            + ' geändert. Angezeigt ist der aktuelle Stand.');
        } else if (reply.successful !== 'true') {
          conflicts.set(item.id, reply.error === 'not allowed'
            ? 'Nicht gespeichert: Dieser Termin gehört nicht zu Ihrem Kalender.'
            : 'Nicht gespeichert: Der Termin wurde inzwischen gelöscht.');
        }
        render();
      }
    } finally {
      flushing = false;
    }
  }

  function replaceItem(item) {
    if (!list) return;
    list.appointments = list.appointments.map((known) => (known.id === item.id ? item : known));
    write(LIST, { savedAt, list });
  }

  function status() {
    const parts = [];
    if (offline && list) parts.push(`Offline · Stand ${hhmm(savedAt)}`);
    const waiting = queue().length;
    if (waiting) parts.push(waiting === 1 ? '1 Änderung wartet' : `${waiting} Änderungen warten`);
    $('status').textContent = parts.join(' · ');
  }

  // --- start --------------------------------------------------------------------

  function start() {
    $('login').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    $('instructor').addEventListener('change', (event) => { write(PICK, event.target.value); load(); });
    document.addEventListener('visibilitychange', startPolling);
    window.addEventListener('online', () => { poll(); flush(); });
    if ('serviceWorker' in navigator) {
      const policy = window.trustedTypes
        ? trustedTypes.createPolicy('kelvra', { createScriptURL: (url) => (url === '/m/sw.js' ? url : '') })
        : { createScriptURL: (url) => url };
      navigator.serviceWorker.register(policy.createScriptURL('/m/sw.js'), { scope: '/m/' }).catch(() => undefined);
    }
    // The list kept from the last visit shows at once; the server's follows.
    const kept = read(LIST);
    if (kept && kept.list) {
      list = kept.list;
      savedAt = kept.savedAt;
      render();
    }
    load().then(() => {
      if (!list && $('login').hidden) showLogin();
      if (list) flush();
    });
    startPolling();
  }

  start();
})();

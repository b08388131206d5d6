// Shared by every page: the JSON API, names of drivers, cars and teams,
// formatting, and a few DOM helpers. Plain script, no build step.
'use strict';

const Velmora = (() => {
    // One answer of /api/ac/: the envelope {"status":"success", "<key>": ...};
    // the browser undoes the DEFLATE encoding itself.
    async function api(path, key) {
        const response = await fetch('/api/ac/' + path);
        if (!response.ok) {
            throw new Error(`/api/ac/${path} answered ${response.status}`);
        }
        const body = await response.json();
        if (body.status !== 'success' || !(key in body)) {
            throw new Error(`/api/ac/${path} gave no "${key}"`);
        }
        return body[key];
    }

    // Names by id, fetched once per page through the id-list routes.
    function nameCache(route, key, idKey) {
        const known = new Map();
        return {
            async load(ids) {
                const missing = [...new Set(ids)].filter((id) => id > 0 && !known.has(id));
                if (missing.length > 0) {
                    for (const record of await api(`${route}/${missing.join(',')}`, key)) {
                        known.set(record[idKey], record);
                    }
                    // Ids without a row are not asked for again.
                    for (const id of missing) {
                        if (!known.has(id)) known.set(id, null);
                    }
                }
                return known;
            },
            get(id) {
                return known.get(id) || null;
            },
        };
    }

    const users = nameCache('users', 'users', 'user_id');
    const cars = nameCache('cars', 'cars', 'car_id');
    const teams = nameCache('teams', 'teams', 'team_id');

    function userName(id) {
        const user = users.get(id);
        return user ? user.name : `Driver ${id}`;
    }
    function carName(id) {
        const car = cars.get(id);
        return car ? car.display_name || car.name : `Car ${id}`;
    }
    function teamName(id) {
        const team = teams.get(id);
        return team ? team.name : `Team ${id}`;
    }

    // Loads the names that a list of rows refers to (user_id, car_id, team_id).
    async function loadNames(rows) {
        const pick = (key) => rows.map((row) => row[key]).filter((id) => typeof id === 'number');
        await Promise.all([users.load(pick('user_id')), cars.load(pick('car_id')), teams.load(pick('team_id'))]);
    }

    // Milliseconds as m:ss.mmm; 0 means no time.
    function lapTime(ms) {
        if (!ms || ms <= 0) return '-';
        const minutes = Math.floor(ms / 60000);
        const seconds = ((ms % 60000) / 1000).toFixed(3).padStart(6, '0');
        return `${minutes}:${seconds}`;
    }
    function seconds(ms) {
        return (ms / 1000).toFixed(3);
    }
    // A plain gap in milliseconds; -1 or absent means none.
    function gapMs(ms) {
        return ms === undefined || ms < 0 ? '' : `+${seconds(ms)}`;
    }
    // A race gap: an even value is twice the milliseconds behind, an odd one
    // twice the laps behind plus one.
    function raceGap(value) {
        if (value === undefined || value < 0) return '';
        if (value % 2 === 0) return `+${seconds(value / 2)}`;
        const laps = (value - 1) / 2;
        return `+${laps} ${laps === 1 ? 'lap' : 'laps'}`;
    }
    // Microseconds since the epoch as a local date and time.
    function dateTime(micros) {
        return new Date(Number(micros) / 1000).toLocaleString();
    }

    // A session's name, with its type when the name does not say it.
    function sessionName(session) {
        return session.name === session.type ? session.name : `${session.name} (${session.type})`;
    }

    // el('td', {class: 'x'}, 'text', child...): children are nodes or texts (never HTML).
    function el(tag, attributes, ...children) {
        const node = document.createElement(tag);
        for (const [name, value] of Object.entries(attributes || {})) {
            if (value !== undefined && value !== null) node.setAttribute(name, value);
        }
        for (const child of children) {
            if (child === undefined || child === null) continue;
            node.append(child instanceof Node ? child : String(child));
        }
        return node;
    }
    function link(href, text) {
        return el('a', { href }, text);
    }

    // A table with a header row. Each row is {cells, attributes}; a cell is a
    // text, a node, or {content, attributes} for a cell with attributes.
    function table(id, headers, rows) {
        const cell = (c) => (c !== null && typeof c === 'object' && !(c instanceof Node)
            ? el('td', c.attributes, ...[].concat(c.content))
            : el('td', null, c));
        const head = el('thead', null, el('tr', null, ...headers.map((h) => el('th', null, h))));
        const body = el('tbody', null, ...rows.map((row) => el('tr', row.attributes, ...row.cells.map(cell))));
        return el('table', { id }, head, body);
    }

    function setStatus(text) {
        const status = document.getElementById('status');
        if (status) status.textContent = text;
    }

    function fail(error) {
        setStatus(`Could not load the page: ${error.message}`);
        document.body.dataset.ready = 'failed';
        console.error(error);
    }

    // Shows a page once loaded, and again whenever the #... part of its
    // address changes; a failure is shown on the page and in the console.
    // body[data-ready] says when the page is complete ("yes") or has failed.
    function run(show) {
        const start = () => {
            document.body.dataset.ready = 'no';
            setStatus('Loading...');
            show().then(() => {
                document.body.dataset.ready = 'yes';
            }, (error) => {
                setStatus(`Could not load the page: ${error.message}`);
                document.body.dataset.ready = 'failed';
                console.error(error);
            });
        };
        window.addEventListener('DOMContentLoaded', start);
        window.addEventListener('hashchange', start);
    }

    // The page's own path pieces: /ac/event/7/live gives ['ac', 'event', '7', 'live'].
    function pathParts() {
        return location.pathname.split('/').filter((part) => part !== '');
    }
    // key=value pairs after '#' (the page routes take no query string).
    function hashParams() {
        return new URLSearchParams(location.hash.slice(1));
    }

    return {
        api, users, cars, teams, userName, carName, teamName, loadNames,
        lapTime, seconds, gapMs, raceGap, dateTime, sessionName, el, link, table, setStatus, run,
        pathParts, hashParams,
    };
})();

// Live page (/ac/event/<id>/live): connects to the writer's WebSocket (the
// port is the session's http_port, path /live), decodes each leaderboard
// message into the timing table and the session feed, and moves the cars on
// the track map, whose sections call showMapSectionTooltip and
// hideMapSectionTooltip.
'use strict';

const MAX_FEED_ENTRIES = 30;
const RECONNECT_MS = 5000;

// Called by the track map's sections (onmousemove / onmouseout).
function showMapSectionTooltip(evt, name) {
    const tooltip = document.getElementById('map-tooltip');
    tooltip.textContent = name;
    tooltip.style.left = `${evt.pageX + 12}px`;
    tooltip.style.top = `${evt.pageY + 12}px`;
    tooltip.hidden = false;
}
function hideMapSectionTooltip() {
    document.getElementById('map-tooltip').hidden = true;
}

(() => {
    const V = Velmora;
    const SVG = 'http://www.w3.org/2000/svg';
    let map = null; // { svg, cars, xOffset, yOffset, scale }

    // The writer's map of the layout, placed into the page so that its
    // section handlers reach the functions above.
    async function loadMap(trackConfigId) {
        const response = await fetch(`/images/ac/track/${trackConfigId}/map`);
        if (!response.ok) {
            return V.el('p', null, 'No track map for this layout.');
        }
        const holder = V.el('div', { id: 'map' });
        holder.innerHTML = await response.text();
        const svg = holder.querySelector('svg');
        const cars = document.createElementNS(SVG, 'g');
        cars.setAttribute('id', 'cars');
        svg.append(cars);
        map = {
            svg, cars,
            xOffset: Number(svg.dataset.xOffset), yOffset: Number(svg.dataset.yOffset), scale: Number(svg.dataset.scale) || 1,
        };
        return holder;
    }

    function drawCars(rows) {
        if (!map) return;
        const markers = rows.filter((r) => r.connection !== 'disconnected').map((r, i) => {
            const marker = document.createElementNS(SVG, 'g');
            marker.setAttribute('class', 'car');
            marker.setAttribute('data-user-id', r.userId);
            marker.setAttribute('transform', `translate(${r.x + map.xOffset} ${r.z + map.yOffset})`);
            const dot = document.createElementNS(SVG, 'circle');
            dot.setAttribute('r', 7 * map.scale);
            const label = document.createElementNS(SVG, 'text');
            label.setAttribute('font-size', 9 * map.scale);
            label.setAttribute('text-anchor', 'middle');
            label.setAttribute('dy', '0.35em');
            label.textContent = rows.indexOf(r) + 1;
            marker.append(dot, label);
            return marker;
        });
        map.cars.replaceChildren(...markers);
    }

    function entrantCell(row, teamEvent) {
        const driver = V.link(`/driver#user=${row.userId}`, V.userName(row.userId));
        return teamEvent ? V.el('span', null, V.teamName(row.teamId), ' / ', driver) : driver;
    }

    // The message carries the best lap's sectors, not its time: the best lap
    // shown is their sum.
    function timingRows(message, teamEvent) {
        const gap = message.race ? V.raceGap : V.gapMs;
        const marked = (text, mark) => ({ content: text, attributes: mark ? { class: mark } : {} });
        return message.rows.map((r, i) => ({
            attributes: { 'data-user-id': r.userId, 'data-car-id': r.carId, 'data-team-id': r.teamId, class: r.connection },
            cells: [i + 1, r.positionChange > 0 ? `+${r.positionChange}` : r.positionChange < 0 ? r.positionChange : '',
                entrantCell(r, teamEvent), V.carName(r.carId), r.laps, V.lapTime(r.bestSectors[0] + r.bestSectors[1] + r.bestSectors[2]),
                marked(V.lapTime(r.lastLap), r.lapMark),
                ...r.currentSectors.map((s, n) => marked(s > 0 ? V.seconds(s) : '-', r.sectorMarks[n])),
                gap(r.gap), gap(r.interval), r.tyre, r.speed, r.gear,
                `${r.connection}, ${r.track}${r.finished ? ', finished' : ''}`],
        }));
    }

    function feedText(entry) {
        const d = entry.detail;
        const who = [d.user_id, d.user_id_1, d.user_id_2].filter((id) => id !== undefined).map(V.userName).join(' and ');
        const what = d.msg !== undefined ? `"${d.msg}"`
            : d.lap_time !== undefined ? V.lapTime(d.lap_time)
            : d.new_t !== undefined ? `${d.old_t} to ${d.new_t}`
            : d.pit_time !== undefined ? `${V.seconds(d.pit_time)} s in the pit lane`
            : d.speed !== undefined ? `${d.speed} km/h` : '';
        return `${new Date(entry.time / 1000).toLocaleTimeString()} ${entry.label}: ${who} ${what}`;
    }

    function clock(ms) {
        const s = Math.max(0, Math.floor(ms / 1000));
        return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
    }

    async function show(message, teamEvent) {
        const ids = message.rows.map((r) => ({ user_id: r.userId, car_id: r.carId, team_id: r.teamId }));
        const feedIds = message.feed.flatMap((f) => [f.detail.user_id, f.detail.user_id_1, f.detail.user_id_2])
            .filter((id) => id !== undefined).map((id) => ({ user_id: id }));
        await V.loadNames([...ids, ...feedIds]);
        const grip = message.currentGrip >= 0 ? `, grip ${(message.currentGrip * 100).toFixed(1)} %` : '';
        document.getElementById('session-info').textContent =
            `Session ${message.sessionId} (${message.race ? 'race' : 'practice or qualifying'}): ${clock(message.elapsedMs)}` +
            ` of ${message.sessionMinutes} min${grip}, ${message.subscribers} watching`;
        document.getElementById('timing').replaceChildren(V.table('leaderboard',
            ['Pos', '+/-', 'Driver', 'Car', 'Laps', 'Best', 'Last', 'S1', 'S2', 'S3', 'Gap', 'Interval', 'Tyre', 'km/h', 'Gear', 'Status'],
            timingRows(message, teamEvent)));
        drawCars(message.rows);
        const list = document.getElementById('feed');
        for (const entry of message.feed) {
            list.prepend(V.el('li', { 'data-type': entry.type }, feedText(entry)));
        }
        while (list.children.length > MAX_FEED_ENTRIES) list.lastChild.remove();
        document.body.dataset.messages = Number(document.body.dataset.messages || 0) + 1;
    }

    // One connection at a time; when it closes while the session still runs,
    // connect again a little later.
    function connect(eventId, session, teamEvent) {
        const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
        const socket = new WebSocket(`${scheme}://${location.hostname}:${session.http_port}/live`);
        socket.binaryType = 'arraybuffer';
        let queue = Promise.resolve();
        socket.onopen = () => V.setStatus('');
        socket.onmessage = (event) => {
            queue = queue.then(() => show(LeaderboardMessage.decode(event.data), teamEvent)).catch((error) => {
                V.setStatus(`Could not show the leaderboard: ${error.message}`);
                console.error(error);
            });
        };
        socket.onclose = () => {
            V.setStatus('The live timing connection closed.');
            setTimeout(async () => {
                const latest = await V.api(`event/${eventId}/session/latest`, 'session');
                if (!latest.is_finished) {
                    connect(eventId, latest, teamEvent);
                } else {
                    V.setStatus('The session has finished.');
                }
            }, RECONNECT_MS);
        };
    }

    V.run(async () => {
        const eventId = V.pathParts()[2];
        const [event, session] = await Promise.all([
            V.api(`event/${eventId}`, 'event'), V.api(`event/${eventId}/session/latest`, 'session')]);
        const track = await V.api(`track/${event.track_config_id}`, 'track');
        document.getElementById('title').textContent = `Live: ${event.name || event.server_name}`;
        document.getElementById('content').replaceChildren(
            V.el('p', null, `${track.display_name || track.track_name}, ${V.sessionName(session)} `,
                V.link(`/ac/event/${eventId}/result#session=${session.session_id}`, 'results')),
            V.el('p', { id: 'session-info' }, 'Waiting for the first leaderboard message...'),
            V.el('div', { class: 'live' }, await loadMap(event.track_config_id), V.el('div', { id: 'timing' })),
            V.el('h2', null, 'Session feed'), V.el('ul', { id: 'feed' }),
            V.el('div', { id: 'map-tooltip', class: 'tooltip', hidden: '' }));
        if (session.is_finished) {
            V.setStatus('The session has finished.');
            return;
        }
        connect(eventId, session, event.team_event === 1);
    });
})();

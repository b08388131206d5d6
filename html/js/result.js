// Results page (/ac/event/<id>/result, a session chosen with #session=<id>):
// the classification (race, or qualifying and practice by best lap), the
// sector rankings, the race lap chart and pit stops, and every entrant's stints.
'use strict';

(() => {
    const V = Velmora;

    // An entry names a team in team events, else a driver.
    function entrant(entry) {
        if (entry.team_id !== undefined) return V.teamName(entry.team_id);
        return V.link(`/driver#user=${entry.user_id}`, V.userName(entry.user_id));
    }
    function entrantAttributes(entry) {
        return entry.team_id !== undefined
            ? { 'data-team-id': entry.team_id, 'data-car-id': entry.car_id }
            : { 'data-user-id': entry.user_id, 'data-car-id': entry.car_id };
    }
    function lapLink(lapId, text) {
        return lapId > 0 ? V.link(`/analysis/lap/${lapId}`, text) : text;
    }

    function raceClassification(standings) {
        return V.table('classification', ['Pos', 'Entrant', 'Car', 'Laps', 'Valid laps', 'Total time', 'Gap', 'Interval'],
            standings.map((s, i) => ({
                attributes: entrantAttributes(s),
                cells: [i + 1, entrant(s), V.carName(s.car_id), s.laps, s.valid_laps, V.lapTime(s.total_time),
                    V.raceGap(s.gap), V.raceGap(s.interval)],
            })));
    }

    function bestLapClassification(standings) {
        return V.table('classification', ['Pos', 'Entrant', 'Car', 'Best lap', 'S1', 'S2', 'S3', 'Gap', 'Interval', 'Valid laps'],
            standings.map((s, i) => ({
                attributes: entrantAttributes(s),
                cells: [i + 1, entrant(s), V.carName(s.car_id), lapLink(s.lap_id, V.lapTime(s.best_lap_time)),
                    V.seconds(s.sector_1), V.seconds(s.sector_2), V.seconds(s.sector_3),
                    V.gapMs(s.gap), V.gapMs(s.interval), s.valid_laps],
            })));
    }

    function sectorTables(sectors) {
        return ['sector1', 'sector2', 'sector3'].map((key, n) => V.el('div', { class: 'sector' },
            V.el('h3', null, `Sector ${n + 1}`),
            V.table(key, ['Pos', 'Entrant', 'Car', 'Best', 'Gap', 'Interval'], sectors[key].map((s, i) => ({
                attributes: entrantAttributes(s),
                cells: [i + 1, entrant(s), V.carName(s.car_id),
                    s.best_sector_time > 0 ? V.seconds(s.best_sector_time) : '-', V.gapMs(s.gap), V.gapMs(s.interval)],
            })))));
    }

    // Lap times by entrant; each cell also shows the position after that lap,
    // by the time taken for the laps so far.
    function lapChart(entries) {
        const most = Math.max(0, ...entries.map((e) => e.lap_times.length));
        const totals = entries.map((e) => e.lap_times.reduce((sums, t) => [...sums, (sums.at(-1) || 0) + t], []));
        const position = (row, lap) => 1 + totals.filter((t, other) => other !== row && t.length > lap && t[lap] < totals[row][lap]).length;
        const headers = ['Entrant', 'Car', ...Array.from({ length: most }, (_, lap) => `Lap ${lap + 1}`)];
        return V.table('lap-chart', headers, entries.map((e, row) => ({
            attributes: entrantAttributes(e),
            cells: [entrant(e), V.carName(e.car_id),
                ...Array.from({ length: most }, (_, lap) => (lap < e.lap_times.length
                    ? `${V.lapTime(e.lap_times[lap])} (P${position(row, lap)})` : ''))],
        })));
    }

    function pitStops(details) {
        return V.table('pit-stops', ['Driver', 'Car', 'Time in the pit lane'], details.map((d) => ({
            cells: [V.userName(d.user_id), V.carName(d.car_id), V.seconds(d.pit_time)],
        })));
    }

    function stintTable(entry, answer) {
        const rows = [];
        answer.stints.forEach((stint, n) => {
            const driver = stint.user_id !== undefined ? `${V.userName(stint.user_id)}, ` : '';
            const gap = stint.avg_lap_gap !== undefined ? ` (${V.gapMs(stint.avg_lap_gap)})` : '';
            rows.push({
                attributes: { class: 'stint' },
                cells: [{ content: `Stint ${n + 1}: ${driver}${stint.total_laps} laps, ${stint.valid_laps} valid, best ` +
                    `${V.lapTime(stint.best_lap_time)}, average ${V.lapTime(stint.avg_lap_time)}${gap}`,
                attributes: { colspan: 6 } }],
            });
            for (const lap of stint.laps) {
                rows.push({
                    attributes: { class: lap.best_lap ? 'lap best' : 'lap' },
                    cells: [lapLink(lap.lap_id, V.lapTime(lap.lap_time)), V.seconds(lap.sector_1), V.seconds(lap.sector_2),
                        V.seconds(lap.sector_3), lap.tyre, lap.cuts + lap.crashes + lap.car_crashes > 0 ? 'not clean' : ''],
                });
            }
        });
        return V.el('div', { class: 'stints', ...entrantAttributes(entry) },
            V.el('h3', null, entrant(entry), ` (${V.carName(entry.car_id)})`),
            V.table(null, ['Lap', 'S1', 'S2', 'S3', 'Tyre', ''], rows));
    }

    function stintRoute(sessionId, entry) {
        return entry.team_id !== undefined
            ? `session/${sessionId}/result/stints/team/${entry.team_id}`
            : `session/${sessionId}/result/stints/user/${entry.user_id}/car/${entry.car_id}`;
    }

    async function showSession(session) {
        const id = session.session_id;
        const race = session.type === 'Race';
        const route = race ? 'race' : session.type === 'Qualifying' ? 'qualifying' : 'practice';
        const [standings, sectors, laps, pits] = await Promise.all([
            V.api(`session/${id}/${route}/result/standings`, 'standings'),
            V.api(`session/${id}/result/sectors`, 'sectors'),
            race ? V.api(`session/${id}/race/result/laps`, 'laps') : [],
            race ? V.api(`session/${id}/race/pitstops`, 'pitstops') : [],
        ]);
        const stints = await Promise.all(standings.map((entry) => V.api(stintRoute(id, entry), 'stints')));
        const pitDetails = pits.map((text) => (typeof text === 'string' ? JSON.parse(text) : text));
        await V.loadNames([...standings, ...sectors.sector1, ...sectors.sector2, ...sectors.sector3, ...laps,
            ...pitDetails, ...stints.flatMap((s) => s.stints)]);

        const parts = [
            V.el('h2', null, `${V.sessionName(session)}, ${session.is_finished ? 'finished' : 'running'}`),
            race ? raceClassification(standings) : bestLapClassification(standings),
            V.el('h2', null, 'Sectors'), V.el('div', { class: 'sectors' }, ...sectorTables(sectors)),
        ];
        if (race) {
            parts.push(V.el('h2', null, 'Lap chart'), lapChart(laps));
            parts.push(V.el('h2', null, 'Pit stops'), pitDetails.length > 0 ? pitStops(pitDetails) : V.el('p', null, 'None.'));
        }
        parts.push(V.el('h2', null, 'Stints'), ...standings.map((entry, i) => stintTable(entry, stints[i])));
        document.getElementById('session').replaceChildren(...parts);
    }

    V.run(async () => {
        const eventId = V.pathParts()[2];
        const [event, sessions] = await Promise.all([
            V.api(`event/${eventId}`, 'event'), V.api(`event/${eventId}/sessions`, 'sessions')]);
        document.getElementById('title').textContent = `Results: ${event.name || event.server_name}`;
        const content = document.getElementById('content');
        if (sessions.length === 0) {
            V.setStatus('This event has no sessions with laps yet.');
            return;
        }
        content.replaceChildren(
            V.el('p', { id: 'sessions' }, 'Sessions: ', ...sessions.flatMap((s, i) => [i > 0 ? ' | ' : '',
                V.link(`#session=${s.session_id}`, V.sessionName(s))])),
            V.el('p', null, V.link(`/bestlap#event=${eventId}`, 'Best laps of this event')),
            V.el('div', { id: 'session' }));
        const chosen = sessions.find((s) => String(s.session_id) === V.hashParams().get('session')) || sessions[0];
        await showSession(chosen);
        V.setStatus('');
    });
})();

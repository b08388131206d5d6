// Best-laps page (/bestlap#event=<id> or #track=<id>, with &page=<n>): the
// best clean lap of each driver and car, ranked, with the car and class marks.
'use strict';

(() => {
    const V = Velmora;
    const PER_PAGE = 20;

    // The event or track asked for in the hash, else the newest event.
    function chosenScope(events) {
        const params = V.hashParams();
        if (params.has('track')) return { kind: 'track', id: Number(params.get('track')) };
        if (params.has('event')) return { kind: 'event', id: Number(params.get('event')) };
        return events.length > 0 ? { kind: 'event', id: events[0].event_id } : null;
    }

    function scopeSelector(events, tracks, scope) {
        const option = (kind, id, text) => V.el('option',
            { value: `${kind}=${id}`, ...(scope && scope.kind === kind && scope.id === id ? { selected: '' } : {}) }, text);
        const select = V.el('select', { id: 'scope' },
            ...events.map((e) => option('event', e.event_id, `Event: ${e.name || e.server_name}`)),
            ...tracks.map((t) => option('track', t.track_config_id, `Track: ${t.display_name || t.track_name}`)));
        select.addEventListener('change', () => { location.hash = select.value; });
        return V.el('p', null, 'Best laps of ', select);
    }

    function mark(flag, text) {
        return { content: text, attributes: flag ? { class: 'best' } : {} };
    }

    function lapRows(answer) {
        const first = (answer.page - 1) * answer.per_page;
        return answer.laps.map((lap, i) => ({
            attributes: { 'data-lap-id': lap.lap_id, 'data-user-id': lap.user_id, 'data-car-id': lap.car_id },
            cells: [first + i + 1, V.link(`/driver#user=${lap.user_id}`, V.userName(lap.user_id)), V.carName(lap.car_id),
                { content: V.link(`/analysis/lap/${lap.lap_id}`, V.lapTime(lap.time)),
                    attributes: lap.class_best ? { class: 'best' } : lap.car_best ? { class: 'car-best' } : {} },
                V.gapMs(lap.gap), lap.gap_per !== undefined ? `${(lap.gap_per * 100).toFixed(2)} %` : '',
                mark(lap.sector_1_class_best || lap.sector_1_car_best, V.seconds(lap.sector_1)),
                mark(lap.sector_2_class_best || lap.sector_2_car_best, V.seconds(lap.sector_2)),
                mark(lap.sector_3_class_best || lap.sector_3_car_best, V.seconds(lap.sector_3)),
                lap.tyre, lap.grip, lap.max_speed, V.dateTime(lap.finished_at)],
        }));
    }

    function pager(scope, answer) {
        const to = (page, text) => V.link(`#${scope.kind}=${scope.id}&page=${page}`, text);
        return V.el('p', { id: 'pages' }, answer.first ? to(1, 'First') : null, ' ', answer.prev ? to(answer.page - 1, 'Previous') : null,
            ` Page ${answer.page} `, answer.next ? to(answer.page + 1, 'Next') : null, ' ', answer.last ? to(0, 'Last') : null);
    }

    V.run(async () => {
        const [events, tracks] = await Promise.all([V.api('events', 'events'), V.api('tracks', 'tracks')]);
        const scope = chosenScope(events);
        const content = document.getElementById('content');
        content.replaceChildren(scopeSelector(events, tracks, scope));
        if (!scope) {
            V.setStatus('No events recorded yet.');
            return;
        }
        const cars = await V.api(scope.kind === 'event' ? `event/${scope.id}/cars` : 'cars', 'cars');
        if (cars.length === 0) {
            V.setStatus('No laps in any car yet.');
            return;
        }
        const page = Number(V.hashParams().get('page') || 1);
        const answer = await V.api(
            `bestlap/${scope.kind}/${scope.id}/cars/${cars.map((c) => c.car_id).join(',')}/page/${page}/entries/${PER_PAGE}`, 'bestlaps');
        await V.loadNames(answer.laps);
        content.append(
            V.table('bestlaps', ['Pos', 'Driver', 'Car', 'Lap', 'Gap', 'Gap %', 'S1', 'S2', 'S3', 'Tyre', 'Grip', 'Max km/h', 'Driven'],
                lapRows(answer)),
            pager(scope, answer));
        V.setStatus(answer.laps.length === 0 ? 'No clean best laps here yet.' : '');
    });
})();

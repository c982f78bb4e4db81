-- Schema of history.sqlite as ordered migration steps. Each "-- migration N"
-- line starts the script that brings the schema to version N (PRAGMA
-- user_version); a script runs as one batch inside its own transaction.

-- migration 1
CREATE TABLE IF NOT EXISTS series (
  id INTEGER PRIMARY KEY,
  context TEXT NOT NULL,
  namespace TEXT NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(context, namespace, kind, name)
);
CREATE INDEX IF NOT EXISTS idx_series_scope ON series(context, namespace);
CREATE TABLE IF NOT EXISTS metric_samples (
  series_id INTEGER NOT NULL,
  sampled_at INTEGER NOT NULL,
  cpu_millicores REAL NOT NULL,
  memory_bytes REAL NOT NULL,
  PRIMARY KEY (series_id, sampled_at)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_metric_samples_time ON metric_samples(sampled_at);
CREATE TABLE IF NOT EXISTS observations (
  id INTEGER PRIMARY KEY,
  dedup_key TEXT NOT NULL UNIQUE,
  context TEXT NOT NULL,
  namespace TEXT NOT NULL,
  at INTEGER NOT NULL,
  lane TEXT NOT NULL,
  severity TEXT NOT NULL,
  object TEXT NOT NULL,
  title TEXT NOT NULL,
  detail TEXT NOT NULL,
  count INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_observations_scope_time
  ON observations(context, namespace, at);

-- migration 2
CREATE TABLE IF NOT EXISTS pod_state_spans (
  id INTEGER PRIMARY KEY,
  context TEXT NOT NULL,
  namespace TEXT NOT NULL,
  pod TEXT NOT NULL,
  state TEXT NOT NULL,
  reason TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  UNIQUE(context, namespace, pod, started_at)
);
CREATE INDEX IF NOT EXISTS idx_pod_state_spans_scope_time
  ON pod_state_spans(context, namespace, ended_at);
CREATE INDEX IF NOT EXISTS idx_pod_state_spans_pod
  ON pod_state_spans(context, namespace, pod, ended_at);

-- migration 3
-- Nullable columns without a default: adding them rewrites no rows.
ALTER TABLE metric_samples ADD COLUMN net_rx_bps REAL;
ALTER TABLE metric_samples ADD COLUMN net_tx_bps REAL;

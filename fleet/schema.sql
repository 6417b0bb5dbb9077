-- The fleet's tables, created on every shard: each shard keeps its rows in a *_local
-- MergeTree table, and products / changes are Distributed tables over all shards of the
-- cluster "fleet", sharded by machine, so that every row of one machine (and so of one
-- run) is on one shard.
--
-- Every line of `qz products --ndjson` is a row of products, every line of
-- `qz diff --ndjson` a row of changes: the run's envelope, then the members of --json
-- (a member without a column, such as a column `qz diff --fields` compares besides the
-- usual ones, is left out). Texts the JSON may give as null are Nullable; true/false load
-- as 1/0. `machine` stands for
-- machine_id, or the host where a run had none; `collected` is collected_at as a DateTime
-- (whole seconds) for comparisons with a time.

CREATE TABLE IF NOT EXISTS products_local (
    schema_version UInt16,
    host String,
    host_fqdn Nullable(String),
    machine_id Nullable(String),
    collected_at String,
    run_id String,
    qz_version String,
    provider String,
    provider_clsid String,
    name Nullable(String),
    version Nullable(String),
    publisher Nullable(String),
    source Nullable(String),
    scope Nullable(String),
    `view` Nullable(UInt8),
    product_code Nullable(String),
    product_id Nullable(String),
    product_id_kind Nullable(String),
    provider_key Nullable(String),
    install_location Nullable(String),
    install_source Nullable(String),
    install_date Nullable(String),
    install_date_raw Nullable(String),
    uninstall_string Nullable(String),
    quiet_uninstall_string Nullable(String),
    estimated_size_kib Nullable(UInt64),
    language Nullable(UInt32),
    language_tag Nullable(String),
    system_component Nullable(UInt8),
    `update` Nullable(UInt8),
    providers Array(String),
    machine String ALIAS ifNull(machine_id, host),
    collected DateTime ALIAS parseDateTimeBestEffort(collected_at)
) ENGINE = MergeTree() ORDER BY (collected_at, run_id);

CREATE TABLE IF NOT EXISTS changes_local (
    schema_version UInt16,
    host String,
    host_fqdn Nullable(String),
    machine_id Nullable(String),
    collected_at String,
    run_id String,
    qz_version String,
    change String,
    name Nullable(String),
    provider String,
    provider_clsid String,
    product_id Nullable(String),
    providers Array(String),
    changed_fields Array(String),
    name_before Nullable(String),
    name_after Nullable(String),
    publisher_before Nullable(String),
    publisher_after Nullable(String),
    version_before Nullable(String),
    version_after Nullable(String),
    install_location_before Nullable(String),
    install_location_after Nullable(String),
    install_source_before Nullable(String),
    install_source_after Nullable(String),
    install_date_before Nullable(String),
    install_date_after Nullable(String),
    estimated_size_kib_before Nullable(UInt64),
    estimated_size_kib_after Nullable(UInt64),
    language_before Nullable(UInt32),
    language_after Nullable(UInt32),
    uninstall_string_before Nullable(String),
    uninstall_string_after Nullable(String),
    quiet_uninstall_string_before Nullable(String),
    quiet_uninstall_string_after Nullable(String),
    system_component_before Nullable(UInt8),
    system_component_after Nullable(UInt8),
    update_before Nullable(UInt8),
    update_after Nullable(UInt8),
    machine String ALIAS ifNull(machine_id, host),
    collected DateTime ALIAS parseDateTimeBestEffort(collected_at)
) ENGINE = MergeTree() ORDER BY (collected_at, run_id);

CREATE TABLE IF NOT EXISTS products AS products_local
    ENGINE = Distributed(fleet, default, products_local, cityHash64(ifNull(machine_id, host)));
CREATE TABLE IF NOT EXISTS changes AS changes_local
    ENGINE = Distributed(fleet, default, changes_local, cityHash64(ifNull(machine_id, host)));

<map version="0.9.0">
<node CREATED="1262304000000" ID="ID_1" MODIFIED="1262304000000" TEXT="Планы на год">
<node CREATED="1262304000000" ID="ID_2" MODIFIED="1262304000000" POSITION="right" TEXT="Работа">
<icon BUILTIN="idea"/>
<icon BUILTIN="family"/>
<node CREATED="1262304000000" ID="ID_3" MODIFIED="1262304000000" TEXT="Отчёт к марту"/>
</node>
<node CREATED="1262304000000" ID="ID_4" MODIFIED="1262304000000" POSITION="left" TEXT="Дом и семья">
<node CREATED="1262304000000" ID="ID_5" MODIFIED="1262304000000" TEXT="Ремонт кухни"/>
</node>
</node>
</map>
